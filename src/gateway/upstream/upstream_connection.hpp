#pragma once
// One TLS connection to the service, opened directly or through a proxy's tunnel.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/ssl.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "gateway/upstream/proxy_environment.hpp"
#include "gateway/upstream/upstream_transport.hpp"

namespace duskhaven::gateway {

struct UpstreamConnection {
  boost::beast::ssl_stream<UpstreamTransport> stream;
  boost::beast::flat_buffer buffer;  // bytes read past the current response
  bool reused = false;               // taken from the idle pool
  std::string pool_key;              // the client and origin it was opened for

  UpstreamConnection(boost::asio::any_io_executor executor, boost::asio::ssl::context& tls)
      : stream(executor, tls) {
    // Keep the TLS record buffers for the connection's life: releasing them between records
    // costs four 16 KiB allocations per exchange.
    ::SSL_clear_mode(stream.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  }

  // Whether a parked connection is as it was left: nothing arrived since, not even its end. Any
  // byte (a close_notify, a stray answer) means the service is done with it. Reads nothing.
  bool is_quiet();
};

struct UpstreamOrigin {
  std::string host;  // URL host; IPv6 in brackets
  std::uint16_t port = 443;
};

// Resolves, connects (directly or through the route's proxy), sets the socket options and
// completes the TLS handshake with SNI and host-name verification. A route with an unusable
// proxy fails at once.
boost::asio::awaitable<std::expected<std::unique_ptr<UpstreamConnection>, boost::system::error_code>>
open_upstream_connection(boost::asio::any_io_executor executor, boost::asio::ssl::context& tls,
                         const UpstreamOrigin& origin, const ProxyRoute& route);

} // namespace duskhaven::gateway
