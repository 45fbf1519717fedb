#pragma once
// A TLS client connection that OpenSSL runs straight on its TCP socket. Nothing sits between the
// two but OpenSSL's own record buffers, which it releases while the connection is idle, so an
// open connection costs a few KiB instead of the fixed buffers of a layered TLS stream.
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

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

namespace duskhaven::gateway {

class TlsClientStream {
 public:
  using executor_type = boost::asio::any_io_executor;

  // `context` sets verification and modes; see tls_client_context().
  TlsClientStream(const executor_type& executor, boost::asio::ssl::context& context);

  boost::beast::tcp_stream& next_layer() { return tcp_; }
  executor_type get_executor() { return tcp_.get_executor(); }
  SSL* native_handle() { return ssl_.get(); }

  // From here on the connection's TLS runs inside the session made so far, which then carries
  // its records (a tunnel through an https proxy): a new session from `context`, whose handshake
  // is still to come.
  void nest_session(boost::asio::ssl::context& context);

  // Whether bytes wait inside OpenSSL: a read may complete without the socket.
  bool buffered() const { return SSL_has_pending(ssl_.get()) == 1 || (outer_ && SSL_has_pending(outer_) == 1); }

  // The client handshake on the connected socket: void(error_code, std::size_t always 0).
  template <class Token>
  auto async_handshake(Token&& token) {
    return async_call([this](std::size_t& done) {
      attach_socket();
      done = 0;
      return SSL_connect(ssl_.get());
    }, std::forward<Token>(token));
  }

  // With nothing buffered, waits for the socket before reading rather than trying a read that
  // would find it empty.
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
    return async_call([this, buffers](std::size_t& done) { return write(buffers, done); }, std::forward<Token>(token));
  }

  // The same write made at once, for a caller that would otherwise start one and wait for it:
  // the bytes written, or 0 without an error when the socket must be waited for (a write then
  // takes up the same bytes).
  template <class ConstBuffers>
  std::size_t write_some_now(const ConstBuffers& buffers, boost::system::error_code& ec) {
    if (::ERR_peek_error() != 0) ::ERR_clear_error();
    std::size_t done = 0;
    const int result = write(buffers, done);
    if (result == 1) return done;
    if (wait_for(result, ec) != Wait::none) ec = {};
    return 0;
  }

  // Sends close_notify when the socket takes it at once; the caller closes the socket.
  void send_close_notify();

 private:
  static constexpr std::size_t GATHERED_WRITE = 8 * 1024;

  void attach_socket();

  template <class ConstBuffers>
  int write(const ConstBuffers& buffers, std::size_t& done) {
    const boost::asio::const_buffer first = *boost::asio::buffer_sequence_begin(buffers);
    if (first.size() >= GATHERED_WRITE || first.size() == boost::asio::buffer_size(buffers))
      return SSL_write_ex(ssl_.get(), first.data(), first.size(), &done);
    std::array<char, GATHERED_WRITE> gathered;
    const auto size = boost::asio::buffer_copy(boost::asio::buffer(gathered), buffers);
    return SSL_write_ex(ssl_.get(), gathered.data(), size, &done);
  }
  // What a call that did not succeed calls for: wait for the socket to read or write, or fail.
  enum class Wait { read, write, none };
  Wait wait_for(int result, boost::system::error_code& failure);

  // Runs `call` until it succeeds or fails, waiting for the socket whenever OpenSSL asks to.
  // The outcome of a call made at once is posted, never handed over inside the initiation.
  template <class Call, class Token>
  auto async_call(Call call, Token&& token, Wait first = Wait::none) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, call, first, initiating = true,
         outcome = std::optional<std::pair<boost::system::error_code, std::size_t>>{}](
            auto& self, boost::system::error_code waited = {}) mutable {
          if (std::exchange(first, Wait::none) == Wait::read) {
            initiating = false;
            tcp_.socket().async_wait(boost::asio::socket_base::wait_read, std::move(self));
            return;
          }
          if (!outcome) {
            if (waited) {
              outcome.emplace(waited, 0);
            } else {
              std::size_t done = 0;
              // Clearing the error queue costs more than looking at it, and it is nearly always empty.
              if (::ERR_peek_error() != 0) ::ERR_clear_error();
              const int result = call(done);
              boost::system::error_code failure;
              const Wait wait = result == 1 ? Wait::none : wait_for(result, failure);
              if (wait != Wait::none) {
                initiating = false;
                tcp_.socket().async_wait(wait == Wait::read ? boost::asio::socket_base::wait_read
                                                            : boost::asio::socket_base::wait_write,
                                         std::move(self));
                return;
              }
              outcome.emplace(failure, result == 1 ? done : 0);
            }
            if (initiating) {
              initiating = false;
              boost::asio::post(std::move(self));
              return;
            }
          }
          self.complete(outcome->first, outcome->second);
        },
        token, tcp_);
  }

  boost::beast::tcp_stream tcp_;
  std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
  SSL* outer_ = nullptr;  // the session that carries ssl_'s records, when nested; ssl_ owns it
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
