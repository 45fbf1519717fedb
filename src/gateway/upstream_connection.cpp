/*
 * Opens a TLS connection to an upstream origin. It resolves and connects TCP to either the origin
 * or the given proxy, asks a proxy for a CONNECT tunnel, and tunes the socket. It then sets SNI
 * and host-name verification and runs the client handshake, which for a proxy passes through the
 * tunnel to the origin. The first failing step ends the attempt and its error code comes back
 * instead of a connection. A separate check peeks at a parked socket to tell whether anything
 * arrived while it sat idle.
 */
#include "gateway/upstream_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

namespace duskhaven::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using asio::ip::tcp;

// as_tuple makes each awaited operation hand back its error code with its results instead of
// throwing, so every step below tests the code and returns it.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// TCP keep-alive probes: the first after 15 seconds idle, then every 15 seconds.
constexpr int KEEPALIVE_SECONDS = 15;

// Strips the brackets from an IPv6 literal, so "[::1]" becomes "::1", the form the resolver,
// make_address and host-name verification take; any other host passes unchanged.
std::string unbracketed(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Stops at the first option that fails and answers its error; when all succeed the code stays
// clear. Keep-alive is switched on before its idle time and interval are set.
error_code set_socket_options(tcp::socket& socket) {
  error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  if (!ec) socket.set_option(asio::socket_base::keep_alive(true), ec);
  // TCP_KEEPIDLE and TCP_KEEPINTVL have no asio option type, so they go through setsockopt
  // directly and a failure is turned into a system error from errno.
  for (int option : {TCP_KEEPIDLE, TCP_KEEPINTVL}) {
    if (ec) break;
    if (::setsockopt(socket.native_handle(), IPPROTO_TCP, option, &KEEPALIVE_SECONDS, sizeof KEEPALIVE_SECONDS) != 0)
      ec = error_code(errno, boost::system::system_category());
  }
  return ec;
}

asio::awaitable<error_code> connect_tcp(beast::tcp_stream& stream, const std::string& host, std::uint16_t port) {
  tcp::resolver resolver(stream.get_executor());
  // The port goes to the resolver as a decimal service string, so 443 becomes "443"; async_connect
  // then tries the resolved endpoints in order until one accepts.
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(unbracketed(host), std::to_string(port), use_tuple);
  if (resolve_ec) co_return resolve_ec;
  auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
  if (connect_ec) co_return connect_ec;
  co_return set_socket_options(stream.socket());
}

// Asks the proxy for a tunnel to the origin; any answer but 2xx refuses it.
asio::awaitable<error_code> open_tunnel(beast::tcp_stream& stream, const UpstreamOrigin& origin,
                                        const ProxyEndpoint& proxy) {
  // The authority keeps IPv6 brackets, so host "[::1]" with port 8443 gives "[::1]:8443".
  const std::string authority = origin.host + ":" + std::to_string(origin.port);
  http::request<http::empty_body> connect{http::verb::connect, authority, 11};
  connect.set(http::field::host, authority);
  if (proxy.authorization) connect.set(http::field::proxy_authorization, *proxy.authorization);
  auto [write_ec, written] = co_await http::async_write(stream, connect, use_tuple);
  if (write_ec) co_return write_ec;

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> answer;
  answer.skip(true);  // a 2xx answer to CONNECT has no body
  auto [read_ec, read] = co_await http::async_read_header(stream, buffer, answer, use_tuple);
  if (read_ec) co_return read_ec;
  // Any bytes read past the header would stay in this local buffer, which is dropped, while the
  // TLS handshake reads the TCP stream directly, so such an answer is refused just like a non-2xx
  // status such as 407.
  if (http::to_status_class(answer.get().result()) != http::status_class::successful || buffer.size() != 0)
    co_return asio::error::connection_refused;
  co_return error_code{};
}

} // namespace

// MSG_PEEK with MSG_DONTWAIT leaves any data in the socket. Only a call that would block answers
// true; a 0 (peer closed), a waiting byte or any other error answers false.
bool UpstreamConnection::idle_and_open() {
  char byte;
  const auto received = ::recv(stream.next_layer().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

asio::awaitable<std::expected<std::unique_ptr<UpstreamConnection>, error_code>> open_upstream_connection(
    asio::any_io_executor executor, asio::ssl::context& tls, const UpstreamOrigin& origin,
    const std::optional<ProxyEndpoint>& proxy) {
  auto connection = std::make_unique<UpstreamConnection>(executor, tls);
  auto& tcp_stream = connection->stream.next_layer();

  error_code ec;
  if (proxy) {
    // With a proxy, TCP goes to the proxy and the tunnel is requested on that connection; the TLS
    // handshake below then runs through it with the origin.
    ec = co_await connect_tcp(tcp_stream, proxy->host, proxy->port);
    if (!ec) ec = co_await open_tunnel(tcp_stream, origin, *proxy);
  } else {
    ec = co_await connect_tcp(tcp_stream, origin.host, origin.port);
  }
  if (ec) co_return std::unexpected(ec);

  const std::string host = unbracketed(origin.host);
  auto* ssl = connection->stream.native_handle();
  // Set SNI Hostname (many hosts need this to handshake successfully); IP literals carry none
  error_code not_an_address;
  // make_address succeeds for IPv4 and IPv6 literals, so not_an_address is set only for names, and
  // only names get an SNI value.
  asio::ip::make_address(host, not_an_address);
  if (not_an_address && !SSL_set_tlsext_host_name(ssl, host.c_str()))
    co_return std::unexpected(error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
  // The handshake fails unless the chain verifies against the context's roots and the certificate
  // matches the unbracketed host.
  connection->stream.set_verify_mode(asio::ssl::verify_peer);
  connection->stream.set_verify_callback(asio::ssl::host_name_verification(host));

  auto [handshake_ec] = co_await connection->stream.async_handshake(asio::ssl::stream_base::client, use_tuple);
  if (handshake_ec) co_return std::unexpected(handshake_ec);
  co_return connection;
}

} // namespace duskhaven::gateway
