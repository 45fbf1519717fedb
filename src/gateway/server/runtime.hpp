#pragma once
// The process-wide asynchronous runtime: one worker thread per logical processor, each running
// an event loop of its own. A connection stays on one worker for its whole life, so its steps
// never hop between threads; connections are spread over the workers in turn.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace duskhaven::gateway {

class Runtime {
 public:
  explicit Runtime(unsigned workers = std::thread::hardware_concurrency());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  // The program never stops its runtime; tests do, when they are done.
  ~Runtime();

  // The first worker's executor.
  boost::asio::any_io_executor executor() { return contexts_.front().get_executor(); }
  // The workers' executors, handed out in turn.
  boost::asio::any_io_executor next_executor();

 private:
  // A worker's event loop, whose pending work can be dropped before any loop is destroyed.
  struct Loop : boost::asio::io_context {
    using io_context::io_context;
    using io_context::shutdown;
  };
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::deque<Loop> contexts_;
  std::vector<WorkGuard> work_;
  std::vector<std::jthread> workers_;
  std::atomic<std::size_t> next_{0};
};

} // namespace duskhaven::gateway
