/*
 * Builds the gateway's client side of a hub connection to the service. to_client_request splits
 * the configured origin plus the page's target into host, port, authority and path, and rejects
 * anything outside a narrow character set. The caller then fills in origin and cookie, as the
 * bridge does, before connect_websocket runs. connect_websocket resolves, connects TCP, prepares
 * SNI, name checking and roots on the TLS stream, and completes the TLS handshake before the
 * WebSocket handshake. Each failure comes back as text in the expected, and no socket escapes
 * half-open.
 */
#include "gateway/hubs/service_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <tuple>

#include "gateway/http/error_text.hpp"
#include "gateway/http/header_text.hpp"
#include "gateway/tls/peer_name.hpp"
#include "gateway/tls/trusted_roots.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view WSS_SCHEME = "wss://";

bool is_unreserved_or_sub_delim(char c) {
  // These are ALPHA, DIGIT and the RFC 3986 sub-delims plus unreserved marks; the host check uses
  // it too, so a host with '%' or ':' is refused.
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view{"-._~!$&'()*+,;="}.contains(c);
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// RFC 3986 path and query: pchar, "/", "?", and "%" with two hex digits.
bool is_valid_path_and_query(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // "/a%2Fb" passes, while "/a%2" and "/a%zz" fail; i + 2 must still index into the text.
      if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) return false;
      i += 2;
    } else if (!is_unreserved_or_sub_delim(c) && !std::string_view{":@/?"}.contains(c)) {
      return false;
    }
  }
  return true;
}

bool is_valid_port(std::string_view port) {
  // With at most five digits atoi cannot overflow; "0" and "70000" then fail the range check.
  if (port.empty() || port.size() > 5 || !std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int value = std::atoi(std::string{port}.c_str());
  return value > 0 && value <= 65535;
}

bool is_localhost(std::string_view host) {
  // Only the host side is lowercased, against an already lowercase literal; equal also compares
  // lengths, so "LocalHost" matches but "localhost." does not.
  return std::ranges::equal(host, std::string_view{"localhost"},
                            [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// One TLS context for every bridge; the roots come with each connection.
ssl::context& bridge_tls_context() {
  // Made on first use and shared for the process's lifetime.
  static ssl::context tls = make_tls_client_context();
  return tls;
}

} // namespace

std::expected<ClientRequest, std::string> to_client_request(std::string_view service_ws_origin,
                                                            std::string_view target) {
  const std::string url = std::string{service_ws_origin} + std::string{target};
  std::string_view rest{url};
  if (!rest.starts_with(WSS_SCHEME)) return std::unexpected("URL scheme is not wss: " + url);
  rest.remove_prefix(WSS_SCHEME.size());
  // Without '/' or '?', the whole rest is the authority and the path defaults to "/".
  const auto authority_end = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, authority_end);
  const std::string_view path_and_query =
      authority_end == std::string_view::npos ? std::string_view{"/"} : rest.substr(authority_end);

  std::string_view host = authority;
  std::string_view port = "443";
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address in URL: " + url);
    // Brackets are stripped; the inside only has to be non-empty, since host_ok skips the
    // character check for bracketed hosts.
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::unexpected("invalid authority in URL: " + url);
      // A trailing "]:" leaves an empty port, which is_valid_port then refuses.
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  const bool host_ok = !host.empty() && (authority.starts_with('[') || std::ranges::all_of(host, is_unreserved_or_sub_delim));
  if (!host_ok) return std::unexpected("invalid host in URL: " + url);
  if (!is_valid_port(port)) return std::unexpected("invalid port in URL: " + url);
  if (!path_and_query.starts_with('/') || !is_valid_path_and_query(path_and_query))
    return std::unexpected("invalid character in URL: " + url);

  return ClientRequest{
      .host = std::string{host},
      .port = std::string{port},
      .authority = std::string{authority},
      .target = std::string{path_and_query},
      .origin = {},
      .cookie = std::nullopt,
  };
}

asio::awaitable<std::expected<std::unique_ptr<ServiceSocket>, std::string>> connect_websocket(ClientRequest request) {
  // The cookie is checked before any network work, so a bad value costs no connection.
  if (request.cookie && !is_visible_ascii(*request.cookie))
    co_return std::unexpected("the cookie header value holds a byte that may not be sent");

  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver{executor};
  boost::system::error_code not_an_address;
  // Only the error matters: it is clear when the host is an IP literal.
  asio::ip::make_address(request.host, not_an_address);
  // An address, or "localhost", is answered by the name itself or the hosts file, never by the
  // network: it is looked up here, without the hop to the resolver's own thread and back.
  boost::system::error_code resolve_error;
  asio::ip::tcp::resolver::results_type endpoints;
  if (!not_an_address || is_localhost(request.host))
    endpoints = resolver.resolve(request.host, request.port, resolve_error);
  else
    std::tie(resolve_error, endpoints) = co_await resolver.async_resolve(request.host, request.port, use_tuple);
  if (resolve_error) co_return std::unexpected(error_text(resolve_error));
  if (endpoints.empty()) co_return std::unexpected("could not resolve to any address");

  // The service's 101 answer passes through the guard before any frame, hence the head-first
  // start.
  auto socket = std::make_unique<ServiceSocket>(FrameSizeGuard::Start::after_http_head, executor, bridge_tls_context());
  // The WebSocket stream's next layer is the BridgeTransport, and its next layer is the TLS
  // stream.
  auto& tls_stream = socket->next_layer().next_layer();
  // Tries the addresses in turn; the error is the last attempt's.
  const auto [connect_error, endpoint] =
      co_await beast::get_lowest_layer(*socket).async_connect(endpoints, use_tuple);
  if (connect_error) co_return std::unexpected(error_text(connect_error));
  // A message goes out as several TLS records; Nagle's algorithm would hold each one back
  // until the previous is acknowledged.
  boost::system::error_code ignored;
  // A failure to set the option is ignored, and the connection goes on.
  beast::get_lowest_layer(*socket).socket().set_option(asio::ip::tcp::no_delay(true), ignored);

  // Set SNI Hostname and check the certificate against that name.
  if (SSL_set_tlsext_host_name(tls_stream.native_handle(), request.host.c_str()) != 1)
    co_return std::unexpected("the host name cannot be used for TLS: " + request.host);
  // The third argument is true when the host is an IP literal rather than a name.
  if (!verify_peer_name(tls_stream.native_handle(), request.host, !not_an_address))
    co_return std::unexpected("the host name cannot be verified: " + request.host);
  if (auto roots = attach_trusted_roots(tls_stream.native_handle()); !roots) co_return std::unexpected(roots.error());
  const auto [tls_error, unused] = co_await tls_stream.async_handshake(use_tuple);
  // When a missing-roots explanation exists it replaces the generic handshake error.
  if (tls_error) co_return std::unexpected(missing_roots_error(tls_stream.native_handle()).value_or(error_text(tls_error)));
  release_trusted_roots(tls_stream.native_handle());

  apply_bridge_settings(*socket);
  // The handshake carries exactly these headers, in this order and letter case.
  socket->set_option(websocket::stream_base::decorator(
      [authority = request.authority, origin = request.origin, cookie = request.cookie](
          websocket::request_type& handshake) {
        // Beast checks the service's accept value against the key it generated, so that key is
        // saved before clear drops it.
        const std::string key{handshake[http::field::sec_websocket_key]};
        handshake.clear();
        handshake.insert("Host", authority);
        handshake.insert("Connection", "Upgrade");
        handshake.insert("Upgrade", "websocket");
        handshake.insert("Sec-WebSocket-Version", "13");
        handshake.insert("Sec-WebSocket-Key", key);
        handshake.insert("Origin", origin);
        if (cookie) handshake.insert("cookie", *cookie);
      }));
  websocket::response_type answer;
  const auto [handshake_error] =
      co_await socket->async_handshake(answer, request.authority, request.target, use_tuple);
  // On a declined upgrade, answer holds the service's response, so its status (403, say) goes into
  // the message.
  if (handshake_error == websocket::error::upgrade_declined)
    co_return std::unexpected("the service declined the WebSocket handshake with HTTP status " +
                              std::to_string(answer.result_int()));
  if (handshake_error) co_return std::unexpected(error_text(handshake_error));

  co_return socket;
}

} // namespace duskhaven::gateway
