/*
 * Opens a TLS connection to the service, either directly or through the proxy the route names. TCP
 * connections get no-delay and keep-alive options. Every TLS handshake, with the service and with
 * an HTTPS proxy alike, sets SNI for names, checks the peer's name and uses roots looked up for
 * that connection. `is_quiet` lets the pool tell whether a parked connection has received anything
 * or been closed.
 */
#include "gateway/upstream/upstream_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/err.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "gateway/tls/peer_name.hpp"
#include "gateway/tls/trusted_roots.hpp"
#include "gateway/upstream/proxy_tunnel.hpp"

namespace duskhaven::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using boost::system::error_code;
using asio::ip::tcp;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// TCP keep-alive probes: the first after 15 seconds idle, then every 15 seconds.
constexpr int KEEPALIVE_SECONDS = 15;

// The resolver, SNI and name checks need an IPv6 literal without its URL brackets.
std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Options are set in order and the first failure stops the rest and is returned. No-delay keeps
// small request heads from being held back.
error_code set_socket_options(tcp::socket& socket) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (!ec) socket.set_option(asio::socket_base::keep_alive(true), ec);
  for (int option : {TCP_KEEPIDLE, TCP_KEEPINTVL}) {
    if (ec) break;
    // Asio has no wrapper for these two options, so setsockopt is called directly and errno is
    // turned into an error_code.
    if (::setsockopt(socket.native_handle(), IPPROTO_TCP, option, &KEEPALIVE_SECONDS, sizeof KEEPALIVE_SECONDS) != 0)
      ec = error_code(errno, boost::system::system_category());
  }
  return ec;
}

asio::awaitable<error_code> connect_tcp(beast::tcp_stream& stream, const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(stream.get_executor());
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(unbracketed(host), std::to_string(port), use_tuple);
  if (resolve_ec) co_return resolve_ec;
  // The resolved endpoints are tried in order until one connects.
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_ec) co_return connect_ec;
  // Failing to set an option fails the whole connect.
  co_return set_socket_options(stream.socket());
}

// The client side of a TLS handshake with `host` (a URL host): SNI, peer and host-name verification.
asio::awaitable<error_code> handshake_tls(TlsClientStream& stream, const std::string& url_host) {
  // The bare host is what the address test, SNI and the peer-name check all use.
  const std::string host = unbracketed(url_host);
  SSL* ssl = stream.native_handle();
  const auto ssl_error = [] {
    return error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category());
  };
  // Set SNI Hostname (many hosts need this to handshake successfully); IP literals carry none
  error_code not_an_address;
  // Parsed only to learn whether the host is an IP literal.
  asio::ip::make_address(host, not_an_address);
  if (not_an_address && !SSL_set_tlsext_host_name(ssl, host.c_str())) co_return ssl_error();
  // The third argument is true only when the host is an IP literal.
  if (!verify_peer_name(ssl, host, !not_an_address)) co_return ssl_error();
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  // Roots are attached before the handshake and released after it. missing_roots_error is asked
  // only when the handshake failed, to report unusable certificate settings instead of a
  // verification error.
  if (!attach_trusted_roots(ssl))
    co_return make_error_code(boost::system::errc::no_such_file_or_directory);  // no roots could be read
  auto [handshake_ec, unused] = co_await stream.async_handshake(use_tuple);
  if (handshake_ec && missing_roots_error(ssl))
    co_return make_error_code(boost::system::errc::no_such_file_or_directory);  // the settings gave no root
  release_trusted_roots(ssl);
  co_return handshake_ec;
}

// SOCKS5 with the name looked up here: the proxy is asked for each address in turn, each time
// over a new connection (a proxy closes the connection after a refusal).
asio::awaitable<error_code> open_socks5_to_addresses(beast::tcp_stream& stream, const UpstreamOrigin& origin,
                                                     const ProxyEndpoint& proxy) {
  // The name is resolved here, so the proxy is given addresses and does no lookup itself.
  tcp::resolver resolver(stream.get_executor());
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(unbracketed(origin.host), std::to_string(origin.port), use_tuple);
  if (resolve_ec) co_return resolve_ec;
  error_code ec;
  for (const auto& entry : endpoints) {
    // Each address is sent as an IP literal, so connect_request encodes it as address bytes.
    const std::string address = entry.endpoint().address().to_string();
    ec = co_await connect_tcp(stream, proxy.host, proxy.port);
    if (!ec) ec = co_await open_socks5_tunnel(stream, address, origin.port, proxy.credentials);
    if (!ec) break;
  }
  // The error of the last address tried is returned when none succeeded.
  co_return ec;
}

asio::awaitable<error_code> connect_through(TlsClientStream& stream, asio::ssl::context& tls,
                                            const UpstreamOrigin& origin, const ProxyEndpoint& proxy) {
  auto& tcp_stream = stream.next_layer();
  // socks5 opens its own proxy connections, one per address. Every other scheme starts with a
  // single TCP connection to the proxy.
  if (proxy.scheme == ProxyScheme::socks5) co_return co_await open_socks5_to_addresses(tcp_stream, origin, proxy);
  if (auto ec = co_await connect_tcp(tcp_stream, proxy.host, proxy.port)) co_return ec;
  if (proxy.scheme == ProxyScheme::socks5h) {
    // With socks5h the name goes to the proxy as it is, without brackets.
    const std::string host = unbracketed(origin.host);
    co_return co_await open_socks5_tunnel(tcp_stream, host, origin.port, proxy.credentials);
  }
  // The authority keeps the URL host's brackets, for example "[2001:db8::1]:443".
  const std::string authority = origin.host + ":" + std::to_string(origin.port);
  if (proxy.scheme != ProxyScheme::https)
    co_return co_await open_connect_tunnel(tcp_stream, authority, proxy.credentials);
  // For an https proxy the proxy's own TLS handshake, verified against the proxy's name, comes
  // first, and CONNECT is sent inside that session.
  if (auto ec = co_await handshake_tls(stream, proxy.host)) co_return ec;
  if (auto ec = co_await open_connect_tunnel(stream, authority, proxy.credentials)) co_return ec;
  // The service's TLS runs inside the proxy's.
  stream.nest_session(tls);
  co_return error_code{};
}

} // namespace

bool UpstreamConnection::is_quiet() {
  // Bytes already buffered mean the service sent something while the connection was parked.
  if (buffer.size() != 0 || stream.buffered()) return false;
  char byte;
  const auto peeked = ::recv(stream.next_layer().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Only "would block" counts as quiet. A peeked byte, a closed peer (recv returns 0) or any other
  // error makes the connection unusable.
  return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

asio::awaitable<std::expected<std::unique_ptr<UpstreamConnection>, error_code>> open_upstream_connection(
    asio::any_io_executor executor, asio::ssl::context& tls, const UpstreamOrigin& origin, const ProxyRoute& route) {
  // An unusable proxy setting fails at once, before any socket is opened.
  if (!route) co_return std::unexpected(asio::error::operation_not_supported);
  auto connection = std::make_unique<UpstreamConnection>(executor, tls);
  error_code ec;
  // An endpoint in the route means going through the proxy; an empty one means connecting
  // directly.
  if (*route)
    ec = co_await connect_through(connection->stream, tls, origin, **route);
  else
    ec = co_await connect_tcp(connection->stream.next_layer(), origin.host, origin.port);
  if (ec) co_return std::unexpected(ec);
  // The service's handshake uses the origin's host whichever path was taken; behind an https proxy
  // it runs inside the nested session.
  if (auto handshake_ec = co_await handshake_tls(connection->stream, origin.host))
    co_return std::unexpected(handshake_ec);
  co_return connection;
}

} // namespace duskhaven::gateway
