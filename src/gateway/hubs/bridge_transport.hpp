#pragma once
// The byte stream under each WebSocket of the hub bridge, and the bridge's socket types.
#include <boost/asio/append.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "gateway/hubs/frame_size_guard.hpp"
#include "gateway/hubs/handler_memory.hpp"
#include "gateway/tls/tls_client_stream.hpp"

namespace duskhaven::gateway {

inline constexpr std::uint64_t LARGEST_WS_MESSAGE = 64 * 1024 * 1024;
inline constexpr std::uint64_t LARGEST_WS_FRAME = 16 * 1024 * 1024;
inline constexpr std::size_t WS_WRITE_BUFFER = 128 * 1024;

// Holds back the reads of one connection while something it delivered cannot be passed on.
// A read that starts while the gate is shut waits until it opens; a read already under way
// goes on.
class ReadGate {
 public:
  explicit ReadGate(const boost::asio::any_io_executor& executor) : opened_(executor) {}

  bool is_shut() const { return shut_; }
  void shut() { shut_ = true; }
  void open() {
    shut_ = false;
    opened_.cancel();
  }

  template <class Handler>
  void async_wait_open(Handler&& handler) {
    opened_.expires_at(boost::asio::steady_timer::time_point::max());
    opened_.async_wait(std::forward<Handler>(handler));
  }

 private:
  boost::asio::steady_timer opened_;  // cancelled when the gate opens
  bool shut_ = false;
};

// Passes bytes through both ways. What arrives goes through a FrameSizeGuard, which the
// WebSocket layer has no option for; a frame over the limit fails the read. Reads wait while
// the read gate is shut. Bytes received before the transport took over the connection are read
// first. Writes can be held back while the WebSocket layer accepts a handshake whose answer the
// gateway has already written itself.
template <class NextLayer>
class BridgeTransport {
 public:
  using executor_type = typename NextLayer::executor_type;

  template <class... Args>
  explicit BridgeTransport(FrameSizeGuard::Start start, Args&&... args)
      : next_(std::forward<Args>(args)...),
        guard_(LARGEST_WS_FRAME, start),
        gate_(next_.get_executor()),
        memory_(HandlerAllocator<>::adopt(HandlerMemory::make())) {}

  NextLayer& next_layer() { return next_; }
  const NextLayer& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }
  ReadGate& read_gate() { return gate_; }
  // Where the operations on the connection get their memory.
  HandlerMemory& memory() { return memory_.memory(); }

  void hold_back_writes(bool hold) { hold_back_writes_ = hold; }
  // Bytes of the connection read before the transport took it over.
  void set_received_early(std::string bytes) { received_early_ = std::move(bytes); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    enum class Step { start, gated, reading };
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, step = Step::start](auto& self, boost::system::error_code ec = {},
                                            std::size_t received = 0) mutable {
          if (step == Step::gated && self.get_cancellation_state().cancelled() != boost::asio::cancellation_type::none) {
            self.complete(boost::asio::error::operation_aborted, 0);
            return;
          }
          if (step != Step::reading) {
            step = gate_.is_shut() ? Step::gated : Step::reading;
            if (step == Step::gated) {
              gate_.async_wait_open(std::move(self));
            } else if (!received_early_.empty()) {
              const auto taken = boost::asio::buffer_copy(buffers, boost::asio::buffer(received_early_));
              received_early_.erase(0, taken);
              boost::asio::post(boost::asio::append(std::move(self), boost::system::error_code{}, taken));
            } else {
              next_.async_read_some(buffers, boost::asio::bind_allocator(memory_, std::move(self)));
            }
            return;
          }
          if (!ec && !guard_received(buffers, received))
            ec = boost::beast::websocket::error::message_too_big;
          self.complete(ec, received);
        },
        token, next_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, held = hold_back_writes_, started = false](
            auto& self, boost::system::error_code ec = {}, std::size_t written = 0) mutable {
          if (!started) {
            started = true;
            if (held)
              boost::asio::post(std::move(self));
            else
              next_.async_write_some(buffers, boost::asio::bind_allocator(memory_, std::move(self)));
            return;
          }
          self.complete(ec, held ? boost::asio::buffer_size(buffers) : written);
        },
        token, next_);
  }

 private:
  template <class MutableBuffers>
  bool guard_received(const MutableBuffers& buffers, std::size_t received) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         received > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer = *it;
      const std::size_t taken = std::min(received, buffer.size());
      if (!guard_.consume({static_cast<const std::byte*>(buffer.data()), taken})) return false;
      received -= taken;
    }
    return true;
  }

  NextLayer next_;
  FrameSizeGuard guard_;
  ReadGate gate_;
  bool hold_back_writes_ = false;
  std::string received_early_;
  HandlerAllocator<> memory_;
};

// The WebSocket layer closes its transport through these when a closing handshake ends.
template <class NextLayer, class Handler>
void async_teardown(boost::beast::role_type role, BridgeTransport<NextLayer>& transport,
                    Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, transport.next_layer(), std::forward<Handler>(handler));
}

template <class NextLayer>
void teardown(boost::beast::role_type role, BridgeTransport<NextLayer>& transport,
              boost::system::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, transport.next_layer(), ec);
}

using BrowserSocket = boost::beast::websocket::stream<BridgeTransport<boost::beast::tcp_stream>>;
using ServiceSocket = boost::beast::websocket::stream<BridgeTransport<TlsClientStream>>;

// The same settings on both sides: message size, one frame per message, the write buffer.
// Compression stays off (the default) and masking follows each side's role.
template <class Socket>
void apply_bridge_settings(Socket& socket) {
  socket.read_message_max(LARGEST_WS_MESSAGE);
  socket.auto_fragment(false);
  socket.write_buffer_bytes(WS_WRITE_BUFFER);
}

} // namespace duskhaven::gateway
