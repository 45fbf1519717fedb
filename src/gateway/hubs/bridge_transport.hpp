#pragma once
// The byte stream under each WebSocket of the hub bridge, and the bridge's socket types.
#include <boost/asio/append.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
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

template <class Transport, class Buffers, class Handler>
struct PendingRead;

// Passes bytes through both ways. What arrives goes through a FrameSizeGuard, which the
// WebSocket layer has no option for; a frame over the limit fails the read. Reads wait while
// the read gate is shut. Bytes received before the transport took over the connection are read
// first. Writes can be held back while the WebSocket layer accepts a handshake whose answer the
// gateway has already written itself. Each read and write hands its handler straight to the
// layer below, bound to the connection's HandlerMemory: no operation of its own in between.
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
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const MutableBuffers& into) {
          start_read(PendingRead<BridgeTransport, MutableBuffers, decltype(handler)>{this, into, std::move(handler)});
        },
        token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [this](auto handler, const ConstBuffers& from) {
          if (hold_back_writes_) {
            boost::asio::post(
                boost::asio::append(std::move(handler), boost::system::error_code{}, boost::asio::buffer_size(from)));
            return;
          }
          next_.async_write_some(leading_buffers(from), boost::asio::bind_allocator(memory_, std::move(handler)));
        },
        token, buffers);
  }

 private:
  template <class Transport, class Buffers, class Handler>
  friend struct PendingRead;

  // A WebSocket frame goes out as its header and its payload. A write may take less than it is
  // given, so passing on only the first two pieces keeps every operation below small.
  template <class ConstBuffers>
  static std::array<boost::asio::const_buffer, 2> leading_buffers(const ConstBuffers& buffers) {
    std::array<boost::asio::const_buffer, 2> leading;
    auto it = boost::asio::buffer_sequence_begin(buffers);
    for (std::size_t i = 0; i < leading.size() && it != boost::asio::buffer_sequence_end(buffers); ++i, ++it)
      leading[i] = *it;
    return leading;
  }

  template <class Read>
  void start_read(Read read) {
    if (gate_.is_shut()) {
      gate_.async_wait_open(std::move(read));
    } else if (!received_early_.empty()) {
      const auto taken = boost::asio::buffer_copy(read.buffers, boost::asio::buffer(received_early_));
      received_early_.erase(0, taken);
      boost::asio::post(boost::asio::append(std::move(read), boost::system::error_code{}, taken));
    } else {
      const auto buffers = read.buffers;
      next_.async_read_some(buffers, boost::asio::bind_allocator(memory_, std::move(read)));
    }
  }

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

// A read of a BridgeTransport on its way: called when the read gate opens (or its wait is
// cancelled while the gate stays shut), and when the read below completes.
template <class Transport, class Buffers, class Handler>
struct PendingRead {
  Transport* transport;
  Buffers buffers;
  Handler handler;

  void operator()(boost::system::error_code) {
    if (transport->read_gate().is_shut()) {
      std::move(handler)(boost::asio::error::operation_aborted, 0);
      return;
    }
    transport->start_read(std::move(*this));
  }

  void operator()(boost::system::error_code ec, std::size_t received) {
    if (!ec && !transport->guard_received(buffers, received)) ec = boost::beast::websocket::error::message_too_big;
    std::move(handler)(ec, received);
  }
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

using BrowserSocket = boost::beast::websocket::stream<BridgeTransport<boost::asio::ip::tcp::socket>>;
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

// A pending read runs on the executor, with the allocator and cancellation slot, of the handler
// it completes.
template <template <typename, typename> class Associator, class Transport, class Buffers, class Handler,
          class DefaultCandidate>
struct boost::asio::associator<Associator, duskhaven::gateway::PendingRead<Transport, Buffers, Handler>,
                               DefaultCandidate> {
  using type = typename Associator<Handler, DefaultCandidate>::type;
  static type get(const duskhaven::gateway::PendingRead<Transport, Buffers, Handler>& read) noexcept {
    return Associator<Handler, DefaultCandidate>::get(read.handler);
  }
  static auto get(const duskhaven::gateway::PendingRead<Transport, Buffers, Handler>& read,
                  const DefaultCandidate& candidate) noexcept {
    return Associator<Handler, DefaultCandidate>::get(read.handler, candidate);
  }
};
