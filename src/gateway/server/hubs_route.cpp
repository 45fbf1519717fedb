#include "gateway/server/hubs_route.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/write.hpp>

#include <optional>
#include <string>

#include "gateway/hubs/hub_bridge.hpp"
#include "gateway/hubs/websocket_upgrade.hpp"
#include "gateway/proxy/proxy.hpp"
#include "gateway/server/admission.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;

asio::awaitable<Disposition> hubs_handler(Exchange& exchange) {
  const auto& request = exchange.head();
  if (!is_expected_host(request, exchange.state->expected_host))
    co_return co_await send_response(exchange, status_response(http::status::misdirected_request));
  if (!is_websocket_upgrade(request)) co_return co_await proxy_request(exchange);

  std::string target{target_path_and_query(request.target())};
  std::optional<std::string> cookie;
  if (const auto it = request.find(http::field::cookie); it != request.end()) cookie = std::string{it->value()};

  if (auto rejection = websocket_upgrade_rejection(request))
    co_return co_await send_response(exchange, std::move(*rejection));

  auto answer = switching_protocols_response(request[http::field::sec_websocket_key]);
  stamp_response(exchange, answer.base());
  // An unread request body makes the server ask to close; this connection is handed over instead.
  if (answer[http::field::connection] != "upgrade") answer.set("connection", "upgrade");
  const auto [ec, written] = co_await http::async_write(exchange.stream, answer, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return Disposition::close;

  // A page may send its first frames in the same write as the upgrade request; what was read
  // with the head (at most the server's read buffer) starts the WebSocket stream.
  std::string received = beast::buffers_to_string(exchange.buffer.data());
  exchange.buffer.consume(exchange.buffer.size());
  spawn_hub_bridge(std::move(exchange.stream), std::move(received), std::move(target), std::move(cookie),
                   {exchange.state->config.service_ws_origin, exchange.state->config.service_origin});
  co_return Disposition::handed_over;
}

} // namespace duskhaven::gateway
