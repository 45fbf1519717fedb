#include "tunnel_proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

namespace duskhaven::gateway::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<void> pipe(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  char data[16384];
  for (;;) {
    auto [read_ec, read] = co_await from->async_read_some(asio::buffer(data), use_tuple);
    if (read_ec) break;
    auto [write_ec, written] = co_await asio::async_write(*to, asio::buffer(data, read), use_tuple);
    if (write_ec) break;
  }
  boost::system::error_code ignored;
  to->shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> tunnel(tcp::socket accepted, std::shared_ptr<TunnelProxy::State> state) {
  auto client = std::make_shared<tcp::socket>(std::move(accepted));
  boost::beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  auto [read_ec, read] = co_await http::async_read_header(*client, buffer, parser, use_tuple);
  if (read_ec) co_return;
  const auto& request = parser.get();
  const std::string target(request.target());
  {
    std::lock_guard lock(state->mutex);
    state->requests.push_back({std::string(request.method_string()), target,
                               std::string(request[http::field::proxy_authorization])});
  }
  const auto colon = target.rfind(':');
  tcp::resolver resolver(client->get_executor());
  auto [resolve_ec, endpoints] =
      co_await resolver.async_resolve(target.substr(0, colon), target.substr(colon + 1), use_tuple);
  auto server = std::make_shared<tcp::socket>(client->get_executor());
  if (request.method() != http::verb::connect || resolve_ec ||
      std::get<0>(co_await asio::async_connect(*server, endpoints, use_tuple))) {
    co_await asio::async_write(*client, asio::buffer(std::string_view("HTTP/1.1 502 No\r\ncontent-length: 0\r\n\r\n")), use_tuple);
    co_return;
  }
  co_await asio::async_write(*client, asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")),
                             use_tuple);
  asio::co_spawn(client->get_executor(), pipe(server, client), asio::detached);
  co_await pipe(client, server);
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<TunnelProxy::State> state) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), tunnel(std::move(socket), state), asio::detached);
  }
}

} // namespace

TunnelProxy::TunnelProxy() {
  tcp::acceptor acceptor(runtime_.executor(), {asio::ip::address_v4::loopback(), 0});
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(runtime_.executor(), accept_loop(std::move(acceptor), state_), asio::detached);
}

std::vector<TunnelProxy::Request> TunnelProxy::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

} // namespace duskhaven::gateway::testing
