#pragma once
// The idle connections of one worker. They live in the worker's own event loop and are touched
// only on its thread (a connection's I/O stays on the worker that opened it), so no lock guards
// them; they go with the loop when it shuts down.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "gateway/upstream/connection_pool.hpp"
#include "gateway/upstream/upstream_connection.hpp"

namespace duskhaven::gateway {

inline constexpr auto POOL_IDLE_TIMEOUT = std::chrono::seconds(90);

class IdleConnections : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit IdleConnections(boost::asio::execution_context& context) : service(context) {}

  // Those of the worker that `executor` runs on; call it on that worker's thread.
  static IdleConnections& of(const boost::asio::any_io_executor& executor);

  // Parks `connection` under `key`; it is closed after the idle limit unless taken before.
  void put(const std::string& key, std::shared_ptr<UpstreamConnection> connection);

  // The most recently parked connection of `key` that is still quiet; those found closed or
  // sent something on the way are let go.
  std::shared_ptr<UpstreamConnection> take(const std::string& key);

 private:
  void shutdown() override;
  void arm_expiry(ConnectionPool<std::shared_ptr<UpstreamConnection>>::Clock::time_point at);

  ConnectionPool<std::shared_ptr<UpstreamConnection>> pool_{POOL_IDLE_TIMEOUT};
  std::optional<boost::asio::steady_timer> expiry_;  // made with the first connection parked
  bool expiry_armed_ = false;
};

} // namespace duskhaven::gateway
