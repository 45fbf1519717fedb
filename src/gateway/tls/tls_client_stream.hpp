#pragma once
// A TLS client connection that OpenSSL runs straight on its TCP socket. Nothing sits between the
// two but OpenSSL's own record buffers and, while those are kept, one record's worth of bytes
// read from the socket; an idle connection lets go of all of them, so it costs a few KiB instead
// of the fixed buffers of a layered TLS stream.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/system/error_code.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/ssl3.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace duskhaven::gateway {

class TlsClientStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  // `context` sets verification and modes; see tls_client_context().
  TlsClientStream(const executor_type& executor, boost::asio::ssl::context& context);
  // OpenSSL's socket BIO points at the stream.
  TlsClientStream(const TlsClientStream&) = delete;
  TlsClientStream& operator=(const TlsClientStream&) = delete;

  boost::beast::tcp_stream& next_layer() { return tcp_; }
  executor_type get_executor() { return tcp_.get_executor(); }
  SSL* native_handle() { return ssl_.get(); }

  // From here on the connection's TLS runs inside the session made so far, which then carries
  // its records (a tunnel through an https proxy): a new session from `context`, whose handshake
  // is still to come.
  void nest_session(boost::asio::ssl::context& context);

  // Whether bytes (or the connection's end) wait inside OpenSSL or the stream: a read may
  // complete without the socket.
  bool buffered() const {
    return inbox_begin_ != inbox_end_ || inbox_ended_ || SSL_has_pending(ssl_.get()) == 1 ||
           (outer_ && SSL_has_pending(outer_) == 1);
  }

  // Lets OpenSSL release its record buffers between records from here on, and lets go of the
  // stream's own socket buffer as well, also when a read is waiting on it (an idle connection).
  void release_buffers();

  // The client handshake on the connected socket: void(error_code, std::size_t always 0).
  template <class Token>
  auto async_handshake(Token&& token) {
    return async_call([this](std::size_t& done) {
      attach_socket();
      done = 0;
      return SSL_connect(ssl_.get());
    }, std::forward<Token>(token));
  }

  // With nothing buffered, goes to the socket before trying OpenSSL, which would find nothing.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return async_call([this, buffers](std::size_t& done) {
      const boost::asio::mutable_buffer first = *boost::asio::buffer_sequence_begin(buffers);
      return SSL_read_ex(ssl_.get(), first.data(), first.size(), &done);
    }, std::forward<Token>(token), buffered() ? Wait::none : Wait::read);
  }

  // Small pieces (a frame header and its payload) go out together, as one record.
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return async_call([this, buffers](std::size_t& done) { return write_now(buffers, done); },
                      std::forward<Token>(token));
  }

  // A write made at once if the socket takes it, with no completion to go through the event
  // loop: the bytes taken, or would_block when it takes none now (async_write_some then waits).
  template <class ConstBuffers>
  std::size_t try_write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    std::size_t done = 0;
    clear_errors();
    const int result = write_now(buffers, done);
    if (result == 1) return done;
    if (wait_for(result, ec) != Wait::none) ec = boost::asio::error::would_block;
    return 0;
  }

  // Sends close_notify when the socket takes it at once; the caller closes the socket.
  void send_close_notify();

 private:
  struct SocketBio;
  static constexpr std::size_t GATHERED_WRITE = 8 * 1024;
  // The stream's own socket buffer holds the largest TLS record.
  static constexpr std::size_t INBOX_SIZE = SSL3_RT_HEADER_LENGTH + SSL3_RT_MAX_ENCRYPTED_LENGTH;

  template <class ConstBuffers>
  int write_now(const ConstBuffers& buffers, std::size_t& done) {
    const boost::asio::const_buffer first = *boost::asio::buffer_sequence_begin(buffers);
    if (first.size() >= GATHERED_WRITE || first.size() == boost::asio::buffer_size(buffers))
      return SSL_write_ex(ssl_.get(), first.data(), first.size(), &done);
    std::array<char, GATHERED_WRITE> gathered;
    const auto size = boost::asio::buffer_copy(boost::asio::buffer(gathered), buffers);
    return SSL_write_ex(ssl_.get(), gathered.data(), size, &done);
  }

  // Clearing the error queue costs more than looking at it, and it is nearly always empty.
  static void clear_errors() {
    if (::ERR_peek_error() != 0) ::ERR_clear_error();
  }

  void attach_socket();
  // What a call that did not succeed calls for: wait for the socket to read or write, or fail.
  enum class Wait { read, write, none };
  Wait wait_for(int result, boost::system::error_code& failure);

  // While OpenSSL keeps its buffers (a busy connection), the socket is read through the event
  // loop into the stream's own buffer, which OpenSSL then takes its records from: such a read
  // costs no system call to arm. While it releases them, the stream keeps no buffer either and
  // waits for the socket before OpenSSL reads it. One read into the inbox at a time: another
  // operation that needs bytes meanwhile waits for the socket.
  bool reads_into_inbox() const { return (SSL_get_mode(ssl_.get()) & SSL_MODE_RELEASE_BUFFERS) == 0; }
  bool fills_inbox() const { return !inbox_reading_ && reads_into_inbox(); }
  template <class Self>
  void fill_inbox(Self&& self) {
    if (!inbox_) inbox_ = std::make_unique_for_overwrite<char[]>(INBOX_SIZE);
    inbox_reading_ = true;
    tcp_.socket().async_read_some(boost::asio::buffer(inbox_.get() + inbox_end_, INBOX_SIZE - inbox_end_),
                                  std::forward<Self>(self));
  }
  // A read into the inbox ended: its bytes, or the connection's end or failure, are OpenSSL's to read.
  void filled(const boost::system::error_code& ec, std::size_t received);
  int take_inbox(char* data, int size);
  void let_go_of_empty_inbox();

  // Runs `call` until it succeeds or fails, going to the socket whenever OpenSSL asks to. The
  // outcome of a call made at once is posted, never handed over inside the initiation. A wait
  // that release_buffers() cancelled is made again, unless the operation was cancelled too.
  template <class Call, class Token>
  auto async_call(Call call, Token&& token, Wait first = Wait::none) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, call, next = first, initiating = true, filling = false, recalls = recalls_,
         outcome = std::optional<std::pair<boost::system::error_code, std::size_t>>{}](
            auto& self, boost::system::error_code waited = {}, std::size_t received = 0) mutable {
          const bool was_filling = std::exchange(filling, false);
          if (was_filling) filled(waited, received);
          if (waited == boost::asio::error::operation_aborted) {
            if (recalls != recalls_ && self.cancelled() == boost::asio::cancellation_type::none) waited = {};
          } else if (was_filling) {
            waited = {};  // the socket's end or failure reaches the caller through OpenSSL
          }
          if (waited) outcome.emplace(waited, 0);
          while (!outcome) {
            if (next == Wait::none) {
              std::size_t done = 0;
              clear_errors();
              const int result = call(done);
              boost::system::error_code failure;
              next = result == 1 ? Wait::none : wait_for(result, failure);
              if (next == Wait::none) {
                outcome.emplace(failure, result == 1 ? done : 0);
                break;
              }
            }
            // Everything the next step needs is set before `self`, which holds it, moves on.
            const Wait wait = std::exchange(next, Wait::none);
            initiating = false;
            recalls = recalls_;
            filling = wait == Wait::read && fills_inbox();
            if (filling) {
              fill_inbox(std::move(self));
            } else {
              tcp_.socket().async_wait(wait == Wait::read ? boost::asio::socket_base::wait_read
                                                          : boost::asio::socket_base::wait_write,
                                       std::move(self));
            }
            return;
          }
          let_go_of_empty_inbox();
          if (std::exchange(initiating, false)) {
            boost::asio::post(std::move(self));
            return;
          }
          self.complete(outcome->first, outcome->second);
        },
        token, tcp_);
  }

  boost::beast::tcp_stream tcp_;
  std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
  SSL* outer_ = nullptr;  // the session that carries ssl_'s records, when nested; ssl_ owns it
  std::unique_ptr<char[]> inbox_;  // INBOX_SIZE bytes read from the socket, or none
  std::size_t inbox_begin_ = 0;    // what OpenSSL has not taken of it
  std::size_t inbox_end_ = 0;
  bool inbox_reading_ = false;        // a read into the inbox is under way
  bool inbox_ended_ = false;          // the socket's end or failure follows the inbox's bytes
  boost::system::error_code inbox_failure_;  // that failure; none for the end
  std::uint32_t recalls_ = 0;         // the waits release_buffers() has cancelled, counted
};

// The TLS context for such streams: peer verification on, TLS 1.2 at least, partial writes,
// read-ahead, and buffers released while idle.
boost::asio::ssl::context make_tls_client_context();

// The WebSocket layer closes its transport through these when a closing handshake ends.
template <class Handler>
void async_teardown(boost::beast::role_type, TlsClientStream& stream, Handler&& handler) {
  stream.send_close_notify();
  boost::asio::post(stream.get_executor(),
                    [handler = std::forward<Handler>(handler)]() mutable { handler(boost::system::error_code{}); });
}

inline void teardown(boost::beast::role_type, TlsClientStream& stream, boost::system::error_code& ec) {
  stream.send_close_notify();
  ec = {};
}

} // namespace duskhaven::gateway
