#include "gateway/hubs/hub_bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/empty_body.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "gateway/hubs/service_connection.hpp"
#include "gateway/hubs/websocket_pump.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

void report(std::string_view prefix, std::string_view error) {
  const std::string line = std::string{prefix} + std::string{error} + "\n";
  std::fputs(line.c_str(), stderr);
}

// One accepted hub socket: connect to the service, then copy until either side ends. Every
// ending closes both connections at the transport level, without a Close frame of our own.
asio::awaitable<void> bridge_websocket(BrowserSocket browser, std::string target,
                                       std::optional<std::string> cookie, ServiceOrigins origins) {
  auto request = to_client_request(origins.websocket, target);
  if (!request) {
    report("Invalid Varnholt WebSocket request: ", request.error());
    co_return;
  }
  request->origin = std::move(origins.https);
  request->cookie = std::move(cookie);
  auto service = co_await connect_websocket(std::move(*request));
  if (!service) {
    report("Varnholt desktop WebSocket connection failed: ", service.error());
    co_return;
  }
  co_await pump_websockets(browser, **service);
}

// Beast opens a server-side WebSocket only through its own accept. The checks have passed and
// the gateway's 101 is on the wire already, so Beast gets a minimal valid request and its own
// answer is held back.
asio::awaitable<void> open_and_bridge(beast::tcp_stream stream, std::string received, std::string target,
                                      std::optional<std::string> cookie, ServiceOrigins origins) {
  BrowserSocket browser{FrameSizeGuard::Start::frames, stream.release_socket()};
  browser.next_layer().set_received_early(received);
  // The server accepted the connection with Nagle's algorithm off, which a message, one write
  // each, needs as well.
  apply_bridge_settings(browser);
  http::request<http::empty_body> opening{http::verb::get, "/", 11};
  opening.set(http::field::host, "127.0.0.1");
  opening.set(http::field::connection, "upgrade");
  opening.set(http::field::upgrade, "websocket");
  opening.set(http::field::sec_websocket_key, "AAAAAAAAAAAAAAAAAAAAAA==");
  opening.set(http::field::sec_websocket_version, "13");
  browser.next_layer().hold_back_writes(true);
  const auto [ec] = co_await browser.async_accept(opening, use_tuple);
  browser.next_layer().hold_back_writes(false);
  if (ec) co_return;
  co_await bridge_websocket(std::move(browser), std::move(target), std::move(cookie), std::move(origins));
}

} // namespace

void spawn_hub_bridge(beast::tcp_stream stream, std::string received, std::string target,
                      std::optional<std::string> cookie, ServiceOrigins origins) {
  const auto executor = stream.get_executor();
  asio::co_spawn(executor,
                 open_and_bridge(std::move(stream), std::move(received), std::move(target), std::move(cookie),
                                 std::move(origins)),
                 asio::detached);
}

} // namespace duskhaven::gateway
