#include "gateway/websocket_pump.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "gateway/websocket_outbox.hpp"
#include "gateway/ws_message.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A buffer grown by a large message is dropped afterwards, so an idle bridge stays small.
constexpr std::size_t KEPT_READ_BUFFER = 128 * 1024;

// The browser-to-service conversion in the shape of the other direction's.
std::optional<WsMessage> to_service_message_or_none(const WsMessage& message) {
  return to_service_message(message);
}

// Reads whole messages from `from`, converts each and sends it through `to`, one at a time.
template <class From, class To, class Convert>
asio::awaitable<void> copy_messages(From& from, WebSocketOutbox<To>& to, Convert convert) {
  beast::flat_buffer buffer;
  for (;;) {
    const auto [read_error, size] = co_await from.async_read(buffer, use_tuple);
    if (read_error == websocket::error::closed) {
      // The layer has answered the Close already; the converted one goes to the far side.
      const auto& reason = from.reason();
      const WsMessage close{WsMessage::Kind::close, {reason.reason.data(), reason.reason.size()},
                            reason.code == websocket::close_code::none
                                ? std::nullopt
                                : std::optional<std::uint16_t>(reason.code)};
      if (const auto message = convert(close)) co_await to.send(*message);
      co_return;
    }
    if (read_error) co_return;
    const auto data = buffer.data();
    const WsMessage read{from.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary,
                         {static_cast<const char*>(data.data()), data.size()},
                         std::nullopt};
    if (const auto message = convert(read); message && co_await to.send(*message)) co_return;
    buffer.consume(buffer.size());
    if (buffer.capacity() > KEPT_READ_BUFFER) buffer = beast::flat_buffer{};
  }
}

// Converts the pings and pongs that `from` reads and queues them on the other socket's outbox.
template <class From, class To, class Convert>
void forward_controls(From& from, WebSocketOutbox<To>& to, Convert convert) {
  from.control_callback([&to, convert](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) return;
    const WsMessage read{kind == websocket::frame_type::ping ? WsMessage::Kind::ping : WsMessage::Kind::pong,
                         {payload.data(), payload.size()},
                         std::nullopt};
    if (const auto message = convert(read)) to.forward_control(*message);
  });
}

} // namespace

asio::awaitable<void> pump_websockets(BrowserSocket& browser, ServiceSocket& service) {
  using namespace asio::experimental::awaitable_operators;
  WebSocketOutbox<ServiceSocket> to_service{service};
  WebSocketOutbox<BrowserSocket> to_browser{browser};
  forward_controls(browser, to_service, to_service_message_or_none);
  forward_controls(service, to_browser, to_browser_message);
  co_await (copy_messages(browser, to_service, to_service_message_or_none) ||
            copy_messages(service, to_browser, to_browser_message));
  browser.control_callback();
  service.control_callback();
}

} // namespace duskhaven::gateway
