#pragma once
// The one upstream HTTP client of the gateway: HTTP/1.1 over TLS to the service, pooled
// keep-alive connections, proxies from the environment. It follows no redirects, sets no time
// limits, decompresses nothing and keeps no cookies.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/upstream/connection_pool.hpp"
#include "gateway/upstream/proxy_environment.hpp"
#include "gateway/upstream/upstream_connection.hpp"
#include "url/url.hpp"

namespace duskhaven::gateway {

inline constexpr auto POOL_IDLE_TIMEOUT = std::chrono::seconds(90);

class UpstreamClient : public std::enable_shared_from_this<UpstreamClient> {
 public:
  // Builds the TLS context, without roots: each new connection looks its trusted roots up
  // (SSL_CERT_FILE and SSL_CERT_DIR honoured). Reads the proxy variables; fails with a display text.
  static std::expected<std::shared_ptr<UpstreamClient>, std::string> create(
      boost::asio::any_io_executor executor, ProxyEnvironment proxies = ProxyEnvironment::from_process());

  // A connection to `origin` (a URL's scheme, host and port) with `head` written on it. `head` holds the request
  // line and the caller's header lines; the client adds Host and, when `needs_accept`,
  // "accept: */*", and ends the head. A reused idle connection that fails before any byte of
  // the head was written is replaced by a new one once.
  boost::asio::awaitable<std::expected<std::shared_ptr<UpstreamConnection>, boost::system::error_code>>
  send_head(const url::Url& origin, std::string& head, bool needs_accept);

  // Parks a connection whose exchange ended cleanly for reuse with the same origin.
  void recycle(std::shared_ptr<UpstreamConnection> connection);

 private:
  // A parked connection; dropping it unused (expired) ends the read that waits on it.
  class IdleConnection {
   public:
    explicit IdleConnection(std::shared_ptr<UpstreamConnection> connection) : connection_(std::move(connection)) {}
    IdleConnection(IdleConnection&&) noexcept = default;
    IdleConnection& operator=(IdleConnection&&) noexcept = default;
    ~IdleConnection();
    const UpstreamConnection* get() const { return connection_.get(); }
    std::shared_ptr<UpstreamConnection> take() && { return std::move(connection_); }

   private:
    std::shared_ptr<UpstreamConnection> connection_;
  };
  using Pool = ConnectionPool<IdleConnection>;

  UpstreamClient(boost::asio::any_io_executor executor, ProxyEnvironment proxies);

  std::shared_ptr<UpstreamConnection> take_idle(const std::string& key);
  void watch_idle(const std::shared_ptr<UpstreamConnection>& connection);
  void discard(const UpstreamConnection* connection);
  void arm_expiry(Pool::Clock::time_point at);

  boost::asio::any_io_executor executor_;
  boost::asio::ssl::context tls_;
  ProxyEnvironment proxies_;

  std::mutex mutex_;  // guards the pool and the expiry timer
  Pool pool_{POOL_IDLE_TIMEOUT};
  boost::asio::steady_timer expiry_;
  bool expiry_armed_ = false;
};

} // namespace duskhaven::gateway
