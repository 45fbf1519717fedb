#pragma once
// The one upstream HTTP client of the gateway: HTTP/1.1 over TLS to the service, pooled
// keep-alive connections, proxies from the environment. It follows no redirects, sets no time
// limits, decompresses nothing and keeps no cookies.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "gateway/connection_pool.hpp"
#include "gateway/proxy_environment.hpp"
#include "gateway/upstream_connection.hpp"
#include "url/url.hpp"

namespace duskhaven::gateway {

inline constexpr auto POOL_IDLE_TIMEOUT = std::chrono::seconds(90);

class UpstreamClient : public std::enable_shared_from_this<UpstreamClient> {
 public:
  // Builds the TLS context with the system's trusted roots (SSL_CERT_FILE and SSL_CERT_DIR
  // honoured) and reads the proxy variables; fails with a display text.
  static std::expected<std::shared_ptr<UpstreamClient>, std::string> create(
      boost::asio::any_io_executor executor, ProxyEnvironment proxies = ProxyEnvironment::from_process());

  // A connection to the target's origin with `head` written on it, after adding Host and, when
  // missing, "accept: */*". A reused idle connection that fails before any byte of the head
  // was written is replaced by a new one once.
  boost::asio::awaitable<std::expected<std::unique_ptr<UpstreamConnection>, boost::system::error_code>>
  send_head(const url::Url& target, boost::beast::http::request<boost::beast::http::empty_body>& head);

  // Parks a connection whose exchange ended cleanly for reuse with the same origin.
  void recycle(std::unique_ptr<UpstreamConnection> connection);

 private:
  UpstreamClient(boost::asio::any_io_executor executor, ProxyEnvironment proxies);

  std::unique_ptr<UpstreamConnection> take_idle(const std::string& key);
  void arm_expiry(ConnectionPool<std::unique_ptr<UpstreamConnection>>::Clock::time_point at);

  boost::asio::any_io_executor executor_;
  boost::asio::ssl::context tls_;
  ProxyEnvironment proxies_;

  std::mutex mutex_;  // guards the pool and the expiry timer
  ConnectionPool<std::unique_ptr<UpstreamConnection>> pool_{POOL_IDLE_TIMEOUT};
  boost::asio::steady_timer expiry_;
  bool expiry_armed_ = false;
};

} // namespace duskhaven::gateway
