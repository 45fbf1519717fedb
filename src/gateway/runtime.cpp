#include "gateway/runtime.hpp"

#include <algorithm>

namespace duskhaven::gateway {

Runtime::Runtime(unsigned workers)
    : context_(static_cast<int>(std::max(workers, 1u))), work_(context_.get_executor()) {
  for (unsigned i = 0; i < std::max(workers, 1u); ++i)
    workers_.emplace_back([this] { context_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  context_.stop();
}

} // namespace duskhaven::gateway
