#include "gateway/server/runtime.hpp"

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
  workers_.clear();
  // The pending work of one worker (a connection's task) may own objects of another's (a
  // pooled service connection, the client's expiry timer): drop every worker's pending work
  // first, so that nothing outlives the loop it belongs to.
  for (auto& context : contexts_) context.shutdown();
}

boost::asio::any_io_executor Runtime::next_executor() {
  return contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()].get_executor();
}

} // namespace duskhaven::gateway
