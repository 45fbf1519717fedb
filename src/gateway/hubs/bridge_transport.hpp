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
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "gateway/hubs/frame_size_guard.hpp"
#include "gateway/hubs/handler_memory.hpp"
#include "gateway/tls/tls_client_stream.hpp"

namespace duskhaven::gateway {

inline constexpr std::uint64_t LARGEST_WS_MESSAGE = 64 * 1024 * 1024;
inline constexpr std::uint64_t LARGEST_WS_FRAME = 16 * 1024 * 1024;
inline constexpr std::size_t WS_WRITE_BUFFER = 128 * 1024;

// Holds back what waits on it while shut: the reads of a connection while something it delivered
// cannot be passed on, and the WebSocket layer's reading of a connection while a message is being
// written to it without the layer. A read that starts while the gate is shut waits until it
// opens; one already under way goes on.
class Gate {
 public:
  explicit Gate(const boost::asio::any_io_executor& executor) : opened_(executor) {}

  bool is_shut() const { return shut_; }
  void shut() { shut_ = true; }
  void open() {
    shut_ = false;
    opened_.cancel();
  }

  template <class Token>
  auto async_wait_open(Token&& token) {
    opened_.expires_at(boost::asio::steady_timer::time_point::max());
    return opened_.async_wait(std::forward<Token>(token));
  }

 private:
  boost::asio::steady_timer opened_;  // cancelled when the gate opens
  bool shut_ = false;
};

template <class Transport, class Buffers, class Handler>
struct PendingRead;

// Passes bytes through both ways. What arrives goes through a FrameSizeGuard, which the
// WebSocket layer has no option for; a frame over the limit fails the read. Reads wait while
// the read gate is shut. Bytes received but not yet handed on (before the transport took over
// the connection, or read by the bridge itself for its small messages) wait in the inbox and are
// read first. Once framed, each read hands the layer at most the rest of one message, the bytes
// after it staying in the inbox, so the layer holds nothing once it has read a message and the
// bridge may read the next one itself. Writes can be held back while the WebSocket layer accepts
// a handshake whose answer the gateway has already written itself. Each read and write hands its
// handler straight to the layer below, bound to the connection's HandlerMemory: no operation of
// its own in between.
template <class NextLayer>
class BridgeTransport {
 public:
  using executor_type = typename NextLayer::executor_type;

  template <class... Args>
  explicit BridgeTransport(FrameSizeGuard::Start start, Args&&... args)
      : next_(std::forward<Args>(args)...),
        guard_(LARGEST_WS_FRAME, start),
        gate_(next_.get_executor()),
        direct_writes_(next_.get_executor()),
        memory_(HandlerAllocator<>::adopt(HandlerMemory::make())) {}

  NextLayer& next_layer() { return next_; }
  const NextLayer& next_layer() const { return next_; }
  executor_type get_executor() { return next_.get_executor(); }
  Gate& read_gate() { return gate_; }
  // Shut while a message is written to the connection without the WebSocket layer.
  Gate& direct_writes() { return direct_writes_; }
  // Where the operations on the connection get their memory.
  HandlerMemory& memory() { return memory_.memory(); }
  boost::beast::flat_buffer& inbox() { return inbox_; }

  void hold_back_writes(bool hold) { hold_back_writes_ = hold; }
  // Bytes of the connection read before the transport took it over.
  void set_received_early(std::string_view bytes) {
    inbox_.commit(boost::asio::buffer_copy(inbox_.prepare(bytes.size()), boost::asio::buffer(bytes)));
  }
  // Cuts the layer's reads at message ends from here on, unless the layer may already hold bytes
  // of a frame; whether it does.
  bool start_framing() { return framed_ = guard_.before_first_frame(); }
  bool framed() const { return framed_; }
  // Whether the WebSocket layer is reading the connection, and so may write to it on its own.
  bool layer_reading() const { return layer_reading_; }
  void set_layer_reading(bool reading) { layer_reading_ = reading; }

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
    } else if (inbox_.size() > 0) {
      const auto copied = boost::asio::buffer_copy(read.buffers, inbox_.data());
      read.from_inbox = true;
      boost::asio::post(boost::asio::append(std::move(read), boost::system::error_code{}, copied));
    } else {
      const auto buffers = read.buffers;
      next_.async_read_some(buffers, boost::asio::bind_allocator(memory_, std::move(read)));
    }
  }

  // Passes `received` bytes at the start of `buffers` through the guard and, when framed, cuts
  // them at the end of the message they are in: what is handed on, or nothing for a frame over
  // the limit. Bytes taken from the inbox leave it; bytes read past the cut join it.
  template <class MutableBuffers>
  std::optional<std::size_t> hand_on(const MutableBuffers& buffers, std::size_t received, bool from_inbox) {
    std::size_t taken = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         taken < received && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer buffer = *it;
      const std::span<const std::byte> bytes{static_cast<const std::byte*>(buffer.data()),
                                             std::min(received - taken, buffer.size())};
      if (!framed_) {
        if (!guard_.consume(bytes)) return std::nullopt;
        taken += bytes.size();
        continue;
      }
      if (bytes.empty()) continue;
      const auto message_part = guard_.consume_to_message_end(bytes);
      if (!message_part) return std::nullopt;
      taken += *message_part;
      if (guard_.at_message_end()) break;
    }
    if (from_inbox) {
      inbox_.consume(taken);
    } else if (taken < received) {
      boost::beast::buffers_suffix<MutableBuffers> rest{buffers};
      rest.consume(taken);
      const auto past = boost::beast::buffers_prefix(received - taken, rest);
      inbox_.commit(boost::asio::buffer_copy(inbox_.prepare(received - taken), past));
    }
    return taken;
  }

  NextLayer next_;
  FrameSizeGuard guard_;
  Gate gate_;
  Gate direct_writes_;
  bool hold_back_writes_ = false;
  bool framed_ = false;
  bool layer_reading_ = false;
  boost::beast::flat_buffer inbox_;
  HandlerAllocator<> memory_;
};

// A read of a BridgeTransport on its way: called when the read gate opens (or its wait is
// cancelled while the gate stays shut), and when the read below completes.
template <class Transport, class Buffers, class Handler>
struct PendingRead {
  Transport* transport;
  Buffers buffers;
  Handler handler;
  bool from_inbox = false;

  void operator()(boost::system::error_code) {
    if (transport->read_gate().is_shut()) {
      std::move(handler)(boost::asio::error::operation_aborted, 0);
      return;
    }
    transport->start_read(std::move(*this));
  }

  void operator()(boost::system::error_code ec, std::size_t received) {
    if (!ec) {
      if (const auto handed_on = transport->hand_on(buffers, received, from_inbox))
        received = *handed_on;
      else
        ec = boost::beast::websocket::error::message_too_big;
    }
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
