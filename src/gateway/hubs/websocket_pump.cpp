#include "gateway/hubs/websocket_pump.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <variant>

#include "gateway/hubs/small_frame.hpp"
#include "gateway/hubs/websocket_outbox.hpp"
#include "gateway/hubs/ws_message.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A buffer grown by a larger message is dropped afterwards, so an idle bridge stays small.
constexpr std::size_t KEPT_READ_BUFFER = 8 * 1024;
// How much the bridge reads at once into a connection's inbox, at least. A read waits there
// while the bridge is idle, so this is memory each idle bridge holds.
constexpr std::size_t INBOX_READ = 1024;
// The service side masks what it sends into a buffer of its own. The TLS layer below takes at
// most one record (16 KiB) per write whatever that buffer holds, so a larger one would only
// cost memory; it is sized to each message between these bounds.
constexpr std::size_t SMALLEST_MASKING_BUFFER = 4 * 1024;
constexpr std::size_t LARGEST_MASKING_BUFFER = 16 * 1024;
// How long a bridge moves no message before it lets go of the memory it keeps for the next.
constexpr auto IDLE_RELEASE_AFTER = std::chrono::milliseconds(250);

// OpenSSL lets a connection's record buffers go after every record, which costs several
// allocations a message, and each connection keeps the blocks of its operations. A bridge that
// moves messages one after another keeps its record buffers as well; once it has moved no
// message for a while it lets go of both. A bridge that moves a message now and then, or only
// opens, goes on as before, so idle bridges stay small.
class IdleRelease {
 public:
  IdleRelease(BrowserSocket& browser, ServiceSocket& service)
      : state_(std::make_shared<State>(browser, service)) {}
  IdleRelease(const IdleRelease&) = delete;
  IdleRelease& operator=(const IdleRelease&) = delete;
  // A wait that has completed but not yet run finds the release stopped and touches nothing.
  ~IdleRelease() {
    state_->stopped = true;
    state_->timer.cancel();
  }

  void moved() {
    State& state = *state_;
    ++state.messages;
    if (!state.watching)
      watch(state_);
    else if (state.messages - state.seen > 1)
      SSL_clear_mode(state.tls(), SSL_MODE_RELEASE_BUFFERS);
  }

 private:
  struct State {
    State(BrowserSocket& b, ServiceSocket& s) : browser(b), service(s), timer(s.get_executor()) {}
    SSL* tls() { return service.next_layer().next_layer().native_handle(); }

    BrowserSocket& browser;
    ServiceSocket& service;
    asio::steady_timer timer;
    std::uint64_t messages = 0;
    std::uint64_t seen = 0;
    bool watching = false;
    bool stopped = false;
  };

  static void watch(const std::shared_ptr<State>& state) {
    state->watching = true;
    state->seen = state->messages;
    state->timer.expires_after(IDLE_RELEASE_AFTER);
    state->timer.async_wait([state](boost::system::error_code ec) {
      if (ec || state->stopped) return;
      if (state->messages != state->seen) {
        watch(state);
        return;
      }
      state->watching = false;
      state->service.next_layer().next_layer().release_buffers();
      state->browser.next_layer().memory().release_kept();
      state->service.next_layer().memory().release_kept();
    });
  }

  std::shared_ptr<State> state_;
};

// The browser-to-service conversion in the shape of the other direction's.
std::optional<WsMessage> to_service_message_or_none(const WsMessage& message) {
  return to_service_message(message);
}

void drop_if_grown(beast::flat_buffer& buffer) {
  if (buffer.size() == 0 && buffer.capacity() > KEPT_READ_BUFFER) buffer.shrink_to_fit();
}

// Waits while `gate` is shut; operation_aborted once the wait is cancelled.
asio::awaitable<boost::system::error_code> wait_open(Gate& gate) {
  while (gate.is_shut()) {
    co_await gate.async_wait_open(use_tuple);
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) co_return asio::error::operation_aborted;
  }
  co_return boost::system::error_code{};
}

// Where a Close read from `from` goes on: by the pump once neither loop touches the far socket
// any more, or within the loop while the far socket's layer is reading (it then reads the far
// side's answer; otherwise the bridge's own read of that socket stands in the way, and the pump
// sends it).
enum class CloseSent { in_loop, by_pump };

// The Close that `socket` read, with its code and reason.
template <class Socket>
WsMessage close_read_by(Socket& socket) {
  const auto& reason = socket.reason();
  return {WsMessage::Kind::close, {reason.reason.data(), reason.reason.size()},
          reason.code == websocket::close_code::none ? std::nullopt : std::optional<std::uint16_t>(reason.code)};
}

template <class Socket>
void fit_write_buffer(Socket& socket, std::size_t message_size) {
  if constexpr (std::is_same_v<Socket, ServiceSocket>)
    socket.write_buffer_bytes(std::clamp(message_size, SMALLEST_MASKING_BUFFER, LARGEST_MASKING_BUFFER));
}

// Removes the control callback when the loop that installed it ends.
template <class Socket>
struct ControlCallbackScope {
  Socket& socket;
  ~ControlCallbackScope() { socket.control_callback(); }
};

// Reads whole messages from `from`, converts each and sends it through `to`, one at a time;
// the pings and pongs that `from` reads are converted and queued on `to` meanwhile. True when
// the loop ended on a Close that it left to the pump.
template <class From, class To, class Convert>
asio::awaitable<bool> copy_messages(From& from, WebSocketOutbox<To>& to, Convert convert, CloseSent close_sent,
                                    IdleRelease& activity) {
  // The layer reports a Close here before it answers it; the answer or the connection's end
  // may then fail the read, and the Close still counts.
  bool close_read = false;
  from.control_callback([&to, &close_read, convert](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) {
      close_read = true;
      return;
    }
    const WsMessage read{kind == websocket::frame_type::ping ? WsMessage::Kind::ping : WsMessage::Kind::pong,
                         {payload.data(), payload.size()},
                         std::nullopt};
    if (const auto message = convert(read)) to.forward_control(*message);
  });
  const ControlCallbackScope<From> callback_scope{from};

  auto& transport = from.next_layer();
  beast::flat_buffer buffer;
  for (;;) {
    if (transport.framed()) {
      // The next message, when it is a small whole frame, read into the inbox by the bridge itself.
      auto& inbox = transport.inbox();
      SmallFrameScan small;
      for (;;) {
        const auto held = inbox.data();
        small = scan_small_frame({static_cast<char*>(held.data()), held.size()}, std::is_same_v<From, BrowserSocket>);
        if (small.result != SmallFrameScan::Result::needs_more) break;
        if (transport.read_gate().is_shut()) {
          if (co_await wait_open(transport.read_gate())) co_return false;
        }
        const auto [read_error, received] = co_await transport.next_layer().async_read_some(
            inbox.prepare(std::max(INBOX_READ, small.needed - held.size())), use_tuple);
        if (read_error) co_return false;
        inbox.commit(received);
      }
      if (small.result == SmallFrameScan::Result::whole) {
        activity.moved();
        const WsMessage read{small.text ? WsMessage::Kind::text : WsMessage::Kind::binary,
                             {small.payload.data(), small.payload.size()},
                             std::nullopt};
        if (const auto message = convert(read)) {
          if (to.must_wait()) {
            if (co_await to.wait_until_idle()) co_return false;
          }
          boost::system::error_code write_error;
          if (to.can_write_directly() && message->payload.data() == small.payload.data()) {
            typename WebSocketOutbox<To>::DirectWrite write;
            to.begin_direct_write(write, small.text, small.payload);
            while (!write.done()) {
              const auto [error, written] = co_await to.connection().async_write_some(write.rest(), use_tuple);
              write.error = error;
              write.written += written;
            }
            to.end_direct_write(write);
            write_error = write.error;
          } else {
            fit_write_buffer(to.socket(), message->payload.size());
            std::tie(write_error, std::ignore) = co_await to.write(*message);
            to.finish_write(write_error);
          }
          if (write_error) co_return false;
        }
        inbox.consume(small.size);
        drop_if_grown(inbox);
        continue;
      }
    }
    // The layer may answer what it reads with writes of its own, which must not land inside a
    // message written to the connection without it.
    if (transport.direct_writes().is_shut()) {
      if (co_await wait_open(transport.direct_writes())) co_return false;
    }
    transport.set_layer_reading(true);
    const auto [read_error, size] = co_await from.async_read(buffer, use_tuple);
    transport.set_layer_reading(false);
    activity.moved();
    if (read_error == websocket::error::closed || (read_error && close_read)) {
      if (close_sent == CloseSent::by_pump || !to.socket().next_layer().layer_reading()) co_return true;
      if (const auto message = convert(close_read_by(from))) co_await to.send_close(*message);
      co_return false;
    }
    if (read_error) co_return false;
    const auto data = buffer.data();
    const WsMessage read{from.got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary,
                         {static_cast<const char*>(data.data()), data.size()},
                         std::nullopt};
    if (const auto message = convert(read)) {
      if (to.must_wait()) {
        if (co_await to.wait_until_idle()) co_return false;
      }
      fit_write_buffer(to.socket(), message->payload.size());
      const auto [write_error, written] = co_await to.write(*message);
      to.finish_write(write_error);
      if (write_error) co_return false;
    }
    buffer.consume(buffer.size());
    drop_if_grown(buffer);
    drop_if_grown(transport.inbox());
  }
}

} // namespace

asio::awaitable<void> pump_websockets(BrowserSocket& browser, ServiceSocket& service) {
  using namespace asio::experimental::awaitable_operators;
  IdleRelease activity{browser, service};
  browser.next_layer().start_framing();
  // The bridge's own writes to the page try the socket before they wait for it.
  boost::system::error_code ignored;
  browser.next_layer().next_layer().non_blocking(true, ignored);
  service.next_layer().start_framing();
  WebSocketOutbox<ServiceSocket> to_service{service, browser.next_layer().read_gate()};
  WebSocketOutbox<BrowserSocket> to_browser{browser, service.next_layer().read_gate()};
  const auto ended =
      co_await (copy_messages(browser, to_service, to_service_message_or_none, CloseSent::by_pump, activity) ||
                copy_messages(service, to_browser, to_browser_message, CloseSent::in_loop, activity));
  // The page's Close goes on once the service is no longer read, so that no answer to a ping
  // of the service's can be written between; the service's answer is not awaited.
  if (ended.index() == 0 && std::get<0>(ended))
    co_await to_service.send_last_close(to_service_message({WsMessage::Kind::close, {}, std::nullopt}));
  // The service's Close, when the page's socket was not being read by its layer.
  if (ended.index() == 1 && std::get<1>(ended)) {
    if (const auto message = to_browser_message(close_read_by(service))) co_await to_browser.send_close(*message);
  }
}

} // namespace duskhaven::gateway
