/*
 * Starts at least one worker thread, each running its own single-threaded event loop that a work
 * guard keeps alive, and hands out the loops' executors in turn.
 */
#include "gateway/runtime.hpp"

#include <algorithm>

namespace duskhaven::gateway {

Runtime::Runtime(unsigned workers) {
  workers = std::max(workers, 1u);
  for (unsigned i = 0; i < workers; ++i) {
    auto& context = contexts_.emplace_back(1);
    work_.emplace_back(context.get_executor());
  }
  for (auto& context : contexts_) workers_.emplace_back([&context] { context.run(); });
}

Runtime::~Runtime() {
  for (auto& context : contexts_) context.stop();
}

boost::asio::any_io_executor Runtime::next_executor() {
  // With 3 loops, successive calls yield loops 0, 1, 2, 0.
  return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()].get_executor();
}

} // namespace duskhaven::gateway
