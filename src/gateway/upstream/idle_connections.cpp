#include "gateway/upstream/idle_connections.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

IdleConnections& IdleConnections::of(const asio::any_io_executor& executor) {
  return asio::use_service<IdleConnections>(asio::query(executor, asio::execution::context));
}

void IdleConnections::put(const std::string& key, std::shared_ptr<UpstreamConnection> connection) {
  const auto now = Clock::now();
  if (!expiry_) expiry_.emplace(connection->stream.get_executor());
  pool_.put(key, std::move(connection), now);
  if (!expiry_armed_) arm_expiry(now + POOL_IDLE_TIMEOUT);
}

std::shared_ptr<UpstreamConnection> IdleConnections::take(const std::string& key) {
  while (auto idle = pool_.take(key, Clock::now()))
    if ((*idle)->is_quiet()) return std::move(*idle);
  return nullptr;
}

// Closes idle connections as they reach the idle limit; runs while the pool holds any.
void IdleConnections::arm_expiry(Clock::time_point at) {
  expiry_armed_ = true;
  expiry_->expires_at(at);
  expiry_->async_wait([this](boost::system::error_code ec) {
    if (ec) return;  // the loop is shutting down
    pool_.expire(Clock::now());
    expiry_armed_ = false;
    if (auto next = pool_.next_expiry()) arm_expiry(*next);
  });
}

// The loop ends: its connections close while its reactor still runs.
void IdleConnections::shutdown() {
  expiry_.reset();
  pool_ = ConnectionPool<std::shared_ptr<UpstreamConnection>>{POOL_IDLE_TIMEOUT};
}

} // namespace duskhaven::gateway
