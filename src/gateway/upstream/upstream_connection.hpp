#pragma once
// One TLS connection to the service, opened directly or through a proxy's tunnel.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "gateway/tls/tls_client_stream.hpp"
#include "gateway/upstream/proxy_environment.hpp"

namespace duskhaven::gateway {

struct UpstreamConnection {
  TlsClientStream stream;            // OpenSSL on the socket, or inside the TLS to an https proxy
  boost::beast::flat_buffer buffer;  // bytes read past the current response
  bool reused = false;               // taken from the idle pool
  std::string pool_key;              // the client and origin it was opened for

  // `tls` keeps the record buffers for the connection's life (see UpstreamClient::create).
  UpstreamConnection(boost::asio::any_io_executor executor, boost::asio::ssl::context& tls) : stream(executor, tls) {}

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
