#pragma once
// The byte stream under each WebSocket of the hub bridge, and the bridge's socket types.
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <span>
#include <utility>

#include "gateway/frame_size_guard.hpp"

namespace duskhaven::gateway {

inline constexpr std::uint64_t LARGEST_WS_MESSAGE = 64 * 1024 * 1024;
inline constexpr std::uint64_t LARGEST_WS_FRAME = 16 * 1024 * 1024;
inline constexpr std::size_t WS_WRITE_BUFFER = 128 * 1024;

// Passes bytes through both ways. What arrives goes through a FrameSizeGuard, which the
// WebSocket layer has no option for; a frame over the limit fails the read. Writes can be
// held back while the WebSocket layer accepts a handshake whose answer the gateway has
// already written itself.
template <class NextLayer>
class BridgeTransport {
 public:
  using executor_type = typename NextLayer::executor_type;

  template <class... Args>
  explicit BridgeTransport(FrameSizeGuard::Start start, Args&&... args)
      : next_(std::forward<Args>(args)...), guard_(LARGEST_WS_FRAME, start) {}

  NextLayer& next_layer() { return next_; }
  const NextLayer& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }

  void hold_back_writes(bool hold) { hold_back_writes_ = hold; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code ec = {},
                                         std::size_t received = 0) mutable {
          if (!started) {
            started = true;
            next_.async_read_some(buffers, std::move(self));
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
              next_.async_write_some(buffers, std::move(self));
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
  bool hold_back_writes_ = false;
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
using ServiceSocket = boost::beast::websocket::stream<
    BridgeTransport<boost::asio::ssl::stream<boost::beast::tcp_stream>>>;

// The same settings on both sides: message size, one frame per message, the write buffer.
// Compression stays off (the default) and masking follows each side's role.
template <class Socket>
void apply_bridge_settings(Socket& socket) {
  socket.read_message_max(LARGEST_WS_MESSAGE);
  socket.auto_fragment(false);
  socket.write_buffer_bytes(WS_WRITE_BUFFER);
}

} // namespace duskhaven::gateway
