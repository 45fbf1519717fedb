#include "tunnel_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace duskhaven::gateway::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

std::string basic(const std::string& credentials) {
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(credentials.data()),
                                     static_cast<int>(credentials.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

template <class From, class To>
asio::awaitable<void> pipe(From& from, To& to) {
  char data[16384];
  for (;;) {
    auto [read_ec, read] = co_await from.async_read_some(asio::buffer(data), use_tuple);
    if (read_ec) break;
    auto [write_ec, written] = co_await asio::async_write(to, asio::buffer(data, read), use_tuple);
    if (write_ec) break;
  }
  boost::system::error_code ignored;
  beast::get_lowest_layer(to).shutdown(tcp::socket::shutdown_send, ignored);
}

// Connects to host:port and relays both ways until both directions end.
template <class Client>
asio::awaitable<bool> relay(Client& client, const std::string& host, const std::string& port,
                            std::string_view refusal, std::string_view established) {
  tcp::resolver resolver(client.get_executor());
  auto [resolve_ec, endpoints] = co_await resolver.async_resolve(host, port, use_tuple);
  tcp::socket server(client.get_executor());
  if (resolve_ec || std::get<0>(co_await asio::async_connect(server, endpoints, use_tuple))) {
    co_await asio::async_write(client, asio::buffer(refusal), use_tuple);
    co_return false;
  }
  auto [write_ec, written] = co_await asio::async_write(client, asio::buffer(established), use_tuple);
  if (write_ec) co_return false;
  co_await (pipe(client, server) && pipe(server, client));
  co_return true;
}

template <class Client>
asio::awaitable<void> serve_connect(Client& client, std::shared_ptr<TunnelProxy::State> state) {
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  auto [read_ec, read] = co_await http::async_read_header(client, buffer, parser, use_tuple);
  if (read_ec) co_return;
  const auto& request = parser.get();
  const std::string target(request.target());
  const std::string authorization(request[http::field::proxy_authorization]);
  state->record({std::string(request.method_string()), target, authorization});
  if (state->options.credentials && authorization != basic(*state->options.credentials)) {
    co_await asio::async_write(
        client, asio::buffer(std::string_view("HTTP/1.1 407 Who\r\nproxy-authenticate: Basic\r\ncontent-length: 0\r\n\r\n")),
        use_tuple);
    co_return;
  }
  const auto colon = target.rfind(':');
  if (request.method() != http::verb::connect || colon == std::string::npos) co_return;
  const std::string host = target.substr(0, colon), port = target.substr(colon + 1);
  co_await relay(client, host, port, "HTTP/1.1 502 No\r\ncontent-length: 0\r\n\r\n",
                 "HTTP/1.1 200 Connection established\r\n\r\n");
}

// An address's bytes from what the client sent; a short read leaves the rest zero.
template <class Bytes>
Bytes address_bytes(const std::string& text) {
  Bytes bytes{};
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), bytes.size()));
  return bytes;
}

asio::awaitable<std::string> read_text(tcp::socket& client, std::size_t length) {
  std::string text(length, '\0');
  auto [ec, read] = co_await asio::async_read(client, asio::buffer(text), use_tuple);
  co_return ec ? std::string{} : text;
}

// A field that its length byte precedes.
asio::awaitable<std::string> read_field(tcp::socket& client) {
  const std::string length = co_await read_text(client, 1);
  if (length.empty()) co_return std::string{};
  co_return co_await read_text(client, static_cast<unsigned char>(length[0]));
}

asio::awaitable<void> serve_socks5(tcp::socket& client, std::shared_ptr<TunnelProxy::State> state) {
  const auto reply = [&client](std::string_view bytes) -> asio::awaitable<void> {
    co_await asio::async_write(client, asio::buffer(bytes), use_tuple);
  };
  if (co_await read_text(client, 1) != "\x05") co_return;
  const std::string methods = co_await read_field(client);
  // The method chosen: username and password when the proxy requires them, else none.
  const char method = state->options.credentials ? '\x02' : '\0';
  const std::string choice{'\x05', methods.contains(method) ? method : '\xff'};
  co_await reply(choice);
  if (choice[1] == '\xff') co_return;
  std::string authorization;
  if (state->options.credentials) {
    if (co_await read_text(client, 1) != "\x01") co_return;
    const std::string user = co_await read_field(client);
    const std::string password = co_await read_field(client);
    authorization = user + ":" + password;
    const bool accepted = authorization == *state->options.credentials;
    if (!accepted) state->record({"SOCKS5", "", authorization});
    const std::string status{'\x01', accepted ? '\0' : '\x01'};
    co_await reply(status);
    if (!accepted) co_return;
  }

  const std::string head = co_await read_text(client, 4);
  if (head.size() != 4 || head[1] != 1) co_return;
  std::string host;
  if (head[3] == 1 || head[3] == 4) {
    const std::string bytes = co_await read_text(client, head[3] == 1 ? 4 : 16);
    host = head[3] == 1 ? asio::ip::make_address_v4(address_bytes<asio::ip::address_v4::bytes_type>(bytes)).to_string()
                        : asio::ip::make_address_v6(address_bytes<asio::ip::address_v6::bytes_type>(bytes)).to_string();
  } else if (head[3] == 3) {
    host = co_await read_field(client);
  } else {
    co_return;
  }
  const std::string port_bytes = co_await read_text(client, 2);
  if (port_bytes.size() != 2) co_return;
  const std::string port = std::to_string(static_cast<unsigned char>(port_bytes[0]) * 256 +
                                          static_cast<unsigned char>(port_bytes[1]));
  state->record({"SOCKS5", (head[3] == 4 ? "[" + host + "]" : host) + ":" + port, authorization});
  // Bound address 0.0.0.0:0 on success; "connection refused" when the target cannot be reached.
  static constexpr std::string_view refused("\x05\x05\x00\x01\0\0\0\0\0\0", 10);
  static constexpr std::string_view succeeded("\x05\x00\x00\x01\0\0\0\0\0\0", 10);
  co_await relay(client, host, port, refused, succeeded);
}

asio::awaitable<void> serve(tcp::socket client, asio::ssl::context& tls, std::shared_ptr<TunnelProxy::State> state) {
  switch (state->options.kind) {
    case TunnelProxy::Kind::http:
      co_return co_await serve_connect(client, state);
    case TunnelProxy::Kind::socks5:
      co_return co_await serve_socks5(client, state);
    case TunnelProxy::Kind::https: {
      asio::ssl::stream<tcp::socket> secured(std::move(client), tls);
      auto [ec] = co_await secured.async_handshake(asio::ssl::stream_base::server, use_tuple);
      if (!ec) co_await serve_connect(secured, state);
    }
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, asio::ssl::context& tls,
                                  std::shared_ptr<TunnelProxy::State> state) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), tls, state), asio::detached);
  }
}

} // namespace

void TunnelProxy::State::record(Request request) {
  std::lock_guard lock(mutex);
  requests.push_back(std::move(request));
}

TunnelProxy::TunnelProxy() : TunnelProxy(Options{}) {}

TunnelProxy::TunnelProxy(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  if (const TestCertificate* certificate = state_->options.certificate) {
    tls_.use_certificate_chain(asio::buffer(certificate->certificate_pem));
    tls_.use_private_key(asio::buffer(certificate->private_key_pem), asio::ssl::context::pem);
  }
  tcp::acceptor acceptor(runtime_.executor(), {asio::ip::address_v4::loopback(), 0});
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(runtime_.executor(), accept_loop(std::move(acceptor), tls_, state_), asio::detached);
}

std::vector<TunnelProxy::Request> TunnelProxy::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

} // namespace duskhaven::gateway::testing
