/*
 * Runs a proxy's opening exchange over a stream that is already connected to the proxy, leaving
 * the stream at the first byte of the tunnel. For HTTP CONNECT it writes one request and accepts a
 * 2xx header with nothing read past it. For SOCKS5 it sends a greeting offering one or two methods
 * and, if the proxy picks username and password, a login. It then sends the connect request and
 * reads the reply in pieces sized by the address type it announces.
 */
#include "gateway/upstream/proxy_tunnel.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>

#include "gateway/tls/tls_client_stream.hpp"

namespace duskhaven::gateway {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// Each awaited operation yields its error code and result instead of throwing, so every step can
// return its own error_code.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Byte values of the SOCKS5 messages and of the username and password sub-negotiation.
constexpr unsigned char SOCKS_VERSION = 5;
constexpr unsigned char NO_AUTHENTICATION = 0;
constexpr unsigned char USERNAME_PASSWORD = 2;
constexpr unsigned char USERNAME_PASSWORD_VERSION = 1;
constexpr unsigned char CONNECT_COMMAND = 1;
constexpr unsigned char IPV4_ADDRESS = 1;
constexpr unsigned char DOMAIN_NAME = 3;
constexpr unsigned char IPV6_ADDRESS = 4;
constexpr unsigned char SUCCEEDED = 0;

// Writes `request`, then reads exactly `reply.size()` bytes: nothing past the proxy's answer
// is taken, so the tunnel's first byte stays for the TLS handshake.
asio::awaitable<error_code> socks_exchange(beast::tcp_stream& stream, asio::const_buffer request,
                                           asio::mutable_buffer reply) {
  // An empty request means only read; this is how the later parts of a reply are fetched.
  if (request.size() != 0) {
    auto [write_ec, written] = co_await asio::async_write(stream, request, use_tuple);
    if (write_ec) co_return write_ec;
  }
  // async_read completes only once the whole buffer is filled, or with an error such as end of
  // stream before that.
  auto [read_ec, read] = co_await asio::async_read(stream, reply, use_tuple);
  co_return read_ec;
}

// One length-prefixed field of the SOCKS messages; a field over 255 bytes cannot be sent.
bool append_field(std::string& message, const std::string& field) {
  // The length travels in a single byte. The callers turn false into invalid_argument, directly or
  // through an empty request.
  if (field.size() > 255) return false;
  message += static_cast<char>(field.size());
  message += field;
  return true;
}

std::string connect_request(const std::string& host, std::uint16_t port) {
  // Version, command, then the reserved zero byte.
  std::string request{static_cast<char>(SOCKS_VERSION), static_cast<char>(CONNECT_COMMAND), 0};
  error_code not_an_address;
  const auto address = asio::ip::make_address(host, not_an_address);
  if (not_an_address) {
    request += static_cast<char>(DOMAIN_NAME);
    // An empty request tells the caller the name exceeded 255 bytes.
    if (!append_field(request, host)) return {};
  } else if (address.is_v4()) {
    request += static_cast<char>(IPV4_ADDRESS);
    for (unsigned char byte : address.to_v4().to_bytes()) request += static_cast<char>(byte);
  } else {
    request += static_cast<char>(IPV6_ADDRESS);
    for (unsigned char byte : address.to_v6().to_bytes()) request += static_cast<char>(byte);
  }
  // The port is sent high byte first: 443 becomes 0x01, 0xBB.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  return request;
}

} // namespace

template <class Stream>
asio::awaitable<error_code> open_connect_tunnel(Stream& stream, const std::string& authority,
                                                const std::optional<ProxyCredentials>& credentials) {
  // The request target is the authority itself; 11 selects HTTP/1.1.
  http::request<http::empty_body> connect{http::verb::connect, authority, 11};
  connect.set(http::field::host, authority);
  // Basic credentials are sent only when the proxy's URL carried them.
  if (credentials) connect.set(http::field::proxy_authorization, basic_authorization(*credentials));
  auto [write_ec, written] = co_await http::async_write(stream, connect, use_tuple);
  if (write_ec) co_return write_ec;

  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> answer;
  answer.skip(true);  // a 2xx answer to CONNECT has no body
  // Only the header is read, but the buffer may hold bytes that arrived after it.
  auto [read_ec, read] = co_await http::async_read_header(stream, buffer, answer, use_tuple);
  if (read_ec) co_return read_ec;
  // Bytes buffered past the header would belong to the tunnel and would vanish with this local
  // buffer. That, like any non-2xx status, refuses the tunnel.
  if (http::to_status_class(answer.get().result()) != http::status_class::successful || buffer.size() != 0)
    co_return asio::error::connection_refused;
  co_return error_code{};
}

// The template is defined in this file, so the two stream types it is used with are instantiated
// here.
template asio::awaitable<error_code> open_connect_tunnel(beast::tcp_stream&, const std::string&,
                                                         const std::optional<ProxyCredentials>&);
template asio::awaitable<error_code> open_connect_tunnel(TlsClientStream&, const std::string&,
                                                         const std::optional<ProxyCredentials>&);

asio::awaitable<error_code> open_socks5_tunnel(beast::tcp_stream& stream, const std::string& host, std::uint16_t port,
                                               const std::optional<ProxyCredentials>& credentials) {
  // Offer no authentication, and username and password when the proxy's URL carries them.
  std::string greeting{static_cast<char>(SOCKS_VERSION), 1, static_cast<char>(NO_AUTHENTICATION)};
  // With credentials the greeting says two methods follow: no authentication (0) and username and
  // password (2).
  if (credentials) {
    greeting[1] = 2;
    greeting += static_cast<char>(USERNAME_PASSWORD);
  }
  std::array<unsigned char, 2> choice;
  // The proxy answers with its version and the one method it chose.
  if (auto ec = co_await socks_exchange(stream, asio::buffer(greeting), asio::buffer(choice))) co_return ec;
  if (choice[0] != SOCKS_VERSION) co_return asio::error::connection_refused;
  // Username and password are accepted only when they were offered. Any other method than no
  // authentication refuses the tunnel.
  if (choice[1] == USERNAME_PASSWORD && credentials) {
    // Login layout: the sub-negotiation version, then username and password, each prefixed by its
    // length.
    std::string login{static_cast<char>(USERNAME_PASSWORD_VERSION)};
    if (!append_field(login, credentials->username) || !append_field(login, credentials->password))
      co_return asio::error::invalid_argument;
    std::array<unsigned char, 2> status;
    if (auto ec = co_await socks_exchange(stream, asio::buffer(login), asio::buffer(status))) co_return ec;
    if (status[1] != SUCCEEDED) co_return asio::error::access_denied;
  } else if (choice[1] != NO_AUTHENTICATION) {
    co_return asio::error::connection_refused;
  }

  // An empty request means the host name was too long to send.
  const std::string request = connect_request(host, port);
  if (request.empty()) co_return asio::error::invalid_argument;
  // The reply: version, status, reserved, address type, then the bound address and port.
  std::array<unsigned char, 4> reply;
  // Only the fixed four bytes are read first, because byte 3 decides how long the bound address
  // is.
  if (auto ec = co_await socks_exchange(stream, asio::buffer(request), asio::buffer(reply))) co_return ec;
  if (reply[0] != SOCKS_VERSION || reply[1] != SUCCEEDED) co_return asio::error::connection_refused;
  std::size_t address_length = 0;
  if (reply[3] == IPV4_ADDRESS) {
    address_length = 4;
  } else if (reply[3] == IPV6_ADDRESS) {
    address_length = 16;
  } else if (reply[3] == DOMAIN_NAME) {
    // A name comes as one length byte followed by that many bytes, so the length is read on its
    // own.
    unsigned char length = 0;
    if (auto ec = co_await socks_exchange(stream, asio::const_buffer{}, asio::buffer(&length, 1))) co_return ec;
    address_length = length;
  } else {
    co_return asio::error::connection_refused;
  }
  // Sized for the longest case, a 255-byte name plus two port bytes; an IPv6 address needs 16 + 2.
  std::array<unsigned char, 255 + 2> bound;
  // The bound address and port are read and discarded, so the next byte on the stream comes from
  // the service.
  co_return co_await socks_exchange(stream, asio::const_buffer{}, asio::buffer(bound.data(), address_length + 2));
}

} // namespace duskhaven::gateway
