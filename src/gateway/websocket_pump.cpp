#include "gateway/websocket_pump.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "gateway/websocket_outbox.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A buffer grown by a large message is dropped afterwards, so an idle bridge stays small.
constexpr std::size_t KEPT_READ_BUFFER = 128 * 1024;

// Reads whole messages from `from` and sends each through `to`, one at a time.
template <class From, class To>
asio::awaitable<void> copy_messages(From& from, WebSocketOutbox<To>& to) {
  beast::flat_buffer buffer;
  for (;;) {
    const auto [read_error, size] = co_await from.async_read(buffer, use_tuple);
    if (read_error == websocket::error::closed) {
      // The layer has answered the Close already; the far side gets one without status.
      co_await to.close();
      co_return;
    }
    if (read_error) co_return;
    if (co_await to.send(from.got_text(), buffer.data())) co_return;
    buffer.consume(buffer.size());
    if (buffer.capacity() > KEPT_READ_BUFFER) buffer = beast::flat_buffer{};
  }
}

// Hands the pings and pongs that `from` reads to the outbox of the other socket.
template <class From, class To>
void forward_controls(From& from, WebSocketOutbox<To>& to) {
  from.control_callback([&to](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::close) to.forward_control(kind, payload);
  });
}

} // namespace

asio::awaitable<void> pump_websockets(BrowserSocket& browser, ServiceSocket& service) {
  using namespace asio::experimental::awaitable_operators;
  WebSocketOutbox<ServiceSocket> to_service{service};
  WebSocketOutbox<BrowserSocket> to_browser{browser};
  forward_controls(browser, to_service);
  forward_controls(service, to_browser);
  co_await (copy_messages(browser, to_service) || copy_messages(service, to_browser));
  browser.control_callback();
  service.control_callback();
}

} // namespace duskhaven::gateway
