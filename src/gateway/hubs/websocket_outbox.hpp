#pragma once
// The sending side of one direction of the hub bridge: one write at a time on its WebSocket.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>

#include <algorithm>
#include <array>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "gateway/hubs/bridge_transport.hpp"
#include "gateway/hubs/small_frame.hpp"
#include "gateway/hubs/ws_message.hpp"

namespace duskhaven::gateway {

// Writes what a connection takes at once, without waiting: the bytes written, 0 without an
// error when it takes none. The page's socket is in non-blocking mode for this.
template <class Buffers>
std::size_t write_now(boost::asio::ip::tcp::socket& socket, const Buffers& buffers, boost::system::error_code& ec) {
  const std::size_t written = socket.write_some(buffers, ec);
  if (ec == boost::asio::error::would_block) ec = {};
  return written;
}

template <class Buffers>
std::size_t write_now(TlsClientStream& stream, const Buffers& buffers, boost::system::error_code& ec) {
  const std::size_t written = stream.try_write_some(buffers, ec);
  if (ec == boost::asio::error::would_block) ec = {};
  return written;
}

// Data messages come from the direction's copying loop; pings and pongs come from the other
// socket's control callback while that loop waits for its next message. Each is written and
// flushed before the next one starts, in the order they arrived. A ping or pong that cannot
// start at once shuts the read gate of the connection it came from until every waiting one
// has been written, so a flood is held back by that connection's flow control like data:
// only the few frames the WebSocket layer had already buffered (1.5 KiB) can queue up.
template <class Socket>
class WebSocketOutbox {
 public:
  WebSocketOutbox(Socket& socket, Gate& source) : state_(std::make_shared<State>(socket, source)) {}
  WebSocketOutbox(const WebSocketOutbox&) = delete;
  WebSocketOutbox& operator=(const WebSocketOutbox&) = delete;
  // A control write still in flight finds the outbox gone and touches nothing.
  ~WebSocketOutbox() { state_->stopped = true; }

  Socket& socket() { return state_->socket; }

  // A ping or pong, queued behind the writes already under way.
  void forward_control(const WsMessage& message) {
    const auto kind = message.kind == WsMessage::Kind::ping ? boost::beast::websocket::frame_type::ping
                                                            : boost::beast::websocket::frame_type::pong;
    state_->controls.push_back(
        {kind, boost::beast::websocket::ping_data{message.payload.data(), message.payload.size()}});
    if (!state_->busy)
      start_next_control(state_);
    else
      state_->source.shut();
  }

  // Whether a write or a failed control write stands in the way of the next message.
  bool must_wait() const { return state_->busy || state_->failure; }

  // Waits until no write of this outbox is under way; the error of a control write that failed.
  boost::asio::awaitable<boost::system::error_code> wait_until_idle() {
    while (state_->busy && !state_->failure) {
      state_->idle.expires_at(boost::asio::steady_timer::time_point::max());
      co_await state_->idle.async_wait(use_tuple);
      const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
      if (cancellation.cancelled() != boost::asio::cancellation_type::none)
        co_return boost::asio::error::operation_aborted;
    }
    co_return state_->failure;
  }

  // A text or binary message, once must_wait() is false: the write, for the caller to await
  // (it yields a tuple of error and size) and then to pass its error to finish_write.
  auto write(const WsMessage& message) {
    state_->busy = true;
    state_->socket.text(message.kind == WsMessage::Kind::text);
    return state_->socket.async_write(boost::asio::buffer(message.payload.data(), message.payload.size()),
                                      use_tuple);
  }

  // Whether a message may go straight to the connection: not while the WebSocket layer reads it,
  // as the layer then answers pings and closes with writes of its own.
  bool can_write_directly() { return !state_->socket.next_layer().layer_reading(); }

  // A small whole text or binary message on its way straight to the connection: its frame and
  // how much of it is written.
  struct DirectWrite {
    std::array<char, LONGEST_FRAME_HEADER> header;
    std::size_t header_size = 0;
    std::span<char> payload;
    std::size_t written = 0;
    boost::system::error_code error;

    bool done() const { return error || written == header_size + payload.size(); }
    boost::beast::buffers_suffix<std::array<boost::asio::const_buffer, 2>> rest() const {
      boost::beast::buffers_suffix<std::array<boost::asio::const_buffer, 2>> unwritten{
          {boost::asio::buffer(header.data(), header_size), boost::asio::buffer(payload.data(), payload.size())}};
      unwritten.consume(written);
      return unwritten;
    }
  };

  // Starts such a message, once must_wait() is false and can_write_directly(), writing what the
  // connection takes at once; the caller writes the rest() to connection() until done(), then
  // calls end_direct_write. A client-side socket's payload is masked in place.
  void begin_direct_write(DirectWrite& write, bool text, std::span<char> payload) {
    state_->busy = true;
    state_->socket.next_layer().direct_writes().shut();
    write.header_size = frame_small_message(write.header, text, payload, std::is_same_v<Socket, ServiceSocket>);
    write.payload = payload;
    write.written = write_now(connection(), write.rest(), write.error);
  }

  auto& connection() { return state_->socket.next_layer().next_layer(); }

  void end_direct_write(const DirectWrite& write) {
    state_->socket.next_layer().direct_writes().open();
    finish_write(write.error);
  }

  void finish_write(const boost::system::error_code& ec) {
    state_->busy = false;
    if (!ec && !state_->controls.empty()) start_next_control(state_);
  }

  // A close message, sent after every control that arrived before it.
  boost::asio::awaitable<boost::system::error_code> send_close(const WsMessage& close) {
    if (must_wait()) {
      if (const auto ec = co_await wait_until_idle()) co_return ec;
    }
    state_->busy = true;
    boost::beast::websocket::close_reason reason;
    if (close.close_code) {
      reason.code = *close.close_code;
      reason.reason.assign(close.payload.data(), std::min(close.payload.size(), reason.reason.max_size()));
    }
    const auto [ec] = co_await state_->socket.async_close(reason, use_tuple);
    finish_write(ec);
    co_return ec;
  }

  // The last message of a client-side socket, a close, written straight to its connection once
  // the earlier writes are done: the WebSocket layer's own close would wait for the peer's
  // answer. Nothing may read or write the socket meanwhile.
  boost::asio::awaitable<boost::system::error_code> send_last_close(const WsMessage& close) {
    if (must_wait()) {
      if (const auto ec = co_await wait_until_idle()) co_return ec;
    }
    const std::string frame = client_close_frame(close);
    const auto [ec, written] =
        co_await boost::asio::async_write(state_->socket.next_layer(), boost::asio::buffer(frame), use_tuple);
    co_return ec;
  }

 private:
  static constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

  struct Control {
    boost::beast::websocket::frame_type kind;
    boost::beast::websocket::ping_data payload;
  };

  struct State {
    State(Socket& s, Gate& from) : socket(s), source(from), idle(s.get_executor()) {}
    Socket& socket;
    Gate& source;  // the connection the pings and pongs come from
    boost::asio::steady_timer idle;  // cancelled whenever the outbox falls idle
    std::deque<Control> controls;
    bool busy = false;
    bool stopped = false;
    boost::system::error_code failure;  // a control write that failed ends the direction
  };

  static void start_next_control(const std::shared_ptr<State>& state) {
    Control control = std::move(state->controls.front());
    state->controls.pop_front();
    state->busy = true;
    auto done = [state](boost::system::error_code ec) {
      if (state->stopped) return;
      state->busy = false;
      if (ec) state->failure = ec;
      if (!ec && !state->controls.empty()) {
        start_next_control(state);
      } else {
        state->idle.cancel();
        if (!ec) state->source.open();
      }
    };
    if (control.kind == boost::beast::websocket::frame_type::ping)
      state->socket.async_ping(control.payload, std::move(done));
    else
      state->socket.async_pong(control.payload, std::move(done));
  }

  std::shared_ptr<State> state_;
};

} // namespace duskhaven::gateway
