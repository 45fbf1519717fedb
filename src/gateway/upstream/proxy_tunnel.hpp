#pragma once
// Asking a proxy for a tunnel to the service: HTTP CONNECT (over TCP or TLS to the proxy) and
// SOCKS5 (RFC 1928, with the username and password method of RFC 1929).
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "gateway/upstream/proxy_environment.hpp"

namespace duskhaven::gateway {

// Sends CONNECT for `authority` ("host:port", the host as in a URL) over `stream`, the TCP
// connection to the proxy or a TLS session with it; any answer but 2xx refuses it.
template <class Stream>
boost::asio::awaitable<boost::system::error_code> open_connect_tunnel(
    Stream& stream, const std::string& authority, const std::optional<ProxyCredentials>& credentials);

// Asks for a connection to `host` (an IP address, sent as one, or a name that the proxy looks up)
// and `port`; any reply but success refuses it.
boost::asio::awaitable<boost::system::error_code> open_socks5_tunnel(
    boost::beast::tcp_stream& stream, const std::string& host, std::uint16_t port,
    const std::optional<ProxyCredentials>& credentials);

} // namespace duskhaven::gateway
