#pragma once
// The process-wide asynchronous runtime: one io_context, one worker per logical processor.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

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

  boost::asio::any_io_executor executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::jthread> workers_;
};

} // namespace duskhaven::gateway
