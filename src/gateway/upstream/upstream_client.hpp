#pragma once
// The one upstream HTTP client of the gateway: HTTP/1.1 over TLS to the service, pooled
// keep-alive connections, proxies from the environment. It follows no redirects, sets no time
// limits, decompresses nothing and keeps no cookies.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "gateway/upstream/proxy_environment.hpp"
#include "gateway/upstream/upstream_connection.hpp"
#include "url/url.hpp"

namespace duskhaven::gateway {

class UpstreamClient {
 public:
  // Builds the TLS context (TLS 1.2 and 1.3, ALPN "http/1.1"), without roots: each new
  // connection looks its trusted roots up (SSL_CERT_FILE and SSL_CERT_DIR honoured). Reads the proxy variables; fails with a display text.
  static std::expected<std::shared_ptr<UpstreamClient>, std::string> create(
      ProxyEnvironment proxies = ProxyEnvironment::from_process());

  // A connection to `origin` (a URL's scheme, host and port) with `head` written on it. `head` holds the request
  // line and the caller's header lines; the client adds Host and, when `needs_accept`,
  // "accept: */*", and ends the head. An idle connection is reused only when nothing arrived on
  // it while it was parked; one that fails all the same before any byte of the head was written
  // is replaced by a new one once.
  boost::asio::awaitable<std::expected<std::shared_ptr<UpstreamConnection>, boost::system::error_code>>
  send_head(const url::Url& origin, std::string& head, bool needs_accept);

  // Parks a connection whose exchange ended cleanly for reuse with the same origin, on the
  // worker it was opened on. Nothing reads it while it is parked.
  void recycle(std::shared_ptr<UpstreamConnection> connection);

 private:
  explicit UpstreamClient(ProxyEnvironment proxies);

  boost::asio::ssl::context tls_;
  ProxyEnvironment proxies_;
  // Tells this client's idle connections from another's in a worker's pool.
  const std::uint64_t id_;
};

} // namespace duskhaven::gateway
