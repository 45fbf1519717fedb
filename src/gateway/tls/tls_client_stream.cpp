/*
 * Implements the out-of-line parts of TlsClientStream: a socket BIO through which OpenSSL reads
 * from the stream's inbox or the socket and writes straight to the socket, plus attaching and
 * nesting sessions, the inbox bookkeeping that async_call drives through fill_inbox, and the
 * mapping of OpenSSL results to waits or errors. The BIO never blocks. When the socket has
 * nothing, or an inbox read is pending, it sets a retry flag, so the SSL call reports WANT_READ or
 * WANT_WRITE. wait_for turns that into a socket wait, and async_call calls again once the wait
 * ends.
 */
#include "gateway/tls/tls_client_stream.hpp"

#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace duskhaven::gateway {
namespace {

// EINTR counts as would-block too, so the interrupted call becomes a retry after another socket
// wait.
bool would_block(ssize_t result) { return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

// Writes go out at once, so a flush has nothing to do and reports success; every other control
// returns 0.
long socket_control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

// The stream pointer is set afterwards by attach_socket.
int socket_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

} // namespace

// OpenSSL's view of the socket: reads take from the stream's inbox, or from the socket while
// the stream keeps none; writes go straight out. A closed peer must fail a write, not raise
// SIGPIPE.
struct TlsClientStream::SocketBio {
  static TlsClientStream& stream_of(BIO* bio) { return *static_cast<TlsClientStream*>(BIO_get_data(bio)); }

  static int write(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(stream_of(bio).tcp_.socket().native_handle(), data, static_cast<std::size_t>(size),
                                MSG_NOSIGNAL);
    if (would_block(sent)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
  }

  static int read(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    TlsClientStream& stream = stream_of(bio);
    // Bytes left in the inbox are served first; an emptied, ended inbox gives 0 for the end or -1
    // with the failure's errno.
    if (stream.inbox_begin_ != stream.inbox_end_ || stream.inbox_ended_) return stream.take_inbox(data, size);
    // While buffers are kept, the socket is read only into the inbox: the retry makes OpenSSL
    // report WANT_READ, and async_call then starts fill_inbox or, if a fill is under way, waits
    // for the socket.
    if (stream.inbox_reading_ || stream.reads_into_inbox()) {
      BIO_set_retry_read(bio);
      return -1;
    }
    // Once buffers are released, OpenSSL's own record buffer receives straight from the socket.
    const ssize_t received = ::recv(stream.tcp_.socket().native_handle(), data, static_cast<std::size_t>(size), 0);
    if (would_block(received)) BIO_set_retry_read(bio);
    return static_cast<int>(received);
  }

  static const BIO_METHOD* method() {
    static BIO_METHOD* const made = [] {
      // Made once and shared by every stream.
      BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "duskhaven socket");
      BIO_meth_set_write(m, write);
      BIO_meth_set_read(m, read);
      BIO_meth_set_ctrl(m, socket_control);
      BIO_meth_set_create(m, socket_create);
      return m;
    }();
    return made;
  }
};

TlsClientStream::TlsClientStream(const executor_type& executor, boost::asio::ssl::context& context)
    : tcp_(executor), ssl_(SSL_new(context.native_handle()), SSL_free) {}

void TlsClientStream::attach_socket() {
  // The handshake call repeats on each retry, and after nest_session the new session already has
  // its carrier BIO, so both cases leave the existing BIO in place.
  if (SSL_get_rbio(ssl_.get()) != nullptr) return;
  BIO* bio = BIO_new(SocketBio::method());
  BIO_set_data(bio, this);
  SSL_set_bio(ssl_.get(), bio, bio);
}

void TlsClientStream::nest_session(boost::asio::ssl::context& context) {
  // The outer session keeps its socket BIO; the new session's records pass through the carrier
  // into it.
  outer_ = ssl_.release();
  BIO* carrier = BIO_new(BIO_f_ssl());
  BIO_set_ssl(carrier, outer_, BIO_CLOSE);  // the outer session goes with the BIO, the BIO with ssl_
  ssl_.reset(SSL_new(context.native_handle()));
  SSL_set_bio(ssl_.get(), carrier, carrier);
}

void TlsClientStream::release_buffers() {
  SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
  // Fails, and keeps them until the next record is done, while one is partly read or written.
  static_cast<void>(SSL_free_buffers(ssl_.get()));
  // A pending inbox read with nothing received is cancelled. Bumping recalls_ makes async_call
  // treat the operation_aborted as a reason to re-arm, now as a plain socket wait.
  if (inbox_reading_ && inbox_begin_ == inbox_end_) {
    // The read waiting on the inbox is made again as a wait for the socket.
    ++recalls_;
    boost::system::error_code ignored;
    tcp_.socket().cancel(ignored);
  }
  let_go_of_empty_inbox();
}

void TlsClientStream::filled(const boost::system::error_code& ec, std::size_t received) {
  inbox_reading_ = false;
  inbox_end_ += received;
  // A cancellation does not mark the end; eof marks it without a failure, so take_inbox then
  // returns 0.
  if (ec && ec != boost::asio::error::operation_aborted) {
    inbox_ended_ = true;
    if (ec != boost::asio::error::eof) inbox_failure_ = ec;
  }
  let_go_of_empty_inbox();  // a read release_buffers() cancelled
}

int TlsClientStream::take_inbox(char* data, int size) {
  if (inbox_begin_ == inbox_end_) {
    // The end reads as such, a failure as the system call's.
    if (!inbox_failure_) return 0;
    // errno carries the socket failure to wait_for's SSL_ERROR_SYSCALL branch.
    errno = inbox_failure_.value();
    return -1;
  }
  const std::size_t taken = std::min(inbox_end_ - inbox_begin_, static_cast<std::size_t>(size));
  std::memcpy(data, inbox_.get() + inbox_begin_, taken);
  inbox_begin_ += taken;
  // For example, 100 bytes held and 5 asked for leaves begin at 5; once drained, both reset to 0,
  // so the next fill can use the whole buffer.
  if (inbox_begin_ == inbox_end_) inbox_begin_ = inbox_end_ = 0;
  return static_cast<int>(taken);
}

void TlsClientStream::let_go_of_empty_inbox() {
  if (inbox_ && !inbox_reading_ && inbox_begin_ == inbox_end_ && !reads_into_inbox()) inbox_.reset();
}

TlsClientStream::Wait TlsClientStream::wait_for(int result, boost::system::error_code& failure) {
  const int error = SSL_get_error(ssl_.get(), result);
  if (error == SSL_ERROR_WANT_READ) return Wait::read;
  if (error == SSL_ERROR_WANT_WRITE) return Wait::write;
  // errno is read before ERR_get_error can change it.
  const int system_error = errno;
  const unsigned long queued = ::ERR_get_error();
  // A clean close_notify is eof, and an unexpected end is truncation. Next come a queued OpenSSL
  // error, then the socket's errno, and otherwise truncation.
  if (error == SSL_ERROR_ZERO_RETURN)
    failure = boost::asio::error::eof;
  else if (ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
    failure = boost::asio::ssl::error::stream_truncated;
  else if (queued != 0)
    failure = {static_cast<int>(queued), boost::asio::error::get_ssl_category()};
  else if (error == SSL_ERROR_SYSCALL && system_error != 0)
    failure = {system_error, boost::system::system_category()};
  else
    failure = boost::asio::ssl::error::stream_truncated;
  return Wait::none;
}

void TlsClientStream::send_close_notify() {
  if (SSL_get_rbio(ssl_.get()) == nullptr) return;
  ::ERR_clear_error();
  // Made once, its result ignored: close_notify is not retried if the socket cannot take it now.
  SSL_shutdown(ssl_.get());
}

boost::asio::ssl::context make_tls_client_context() {
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  // Moving write buffer is needed because write_now may retry from a different stack copy after
  // WANT_WRITE. Sessions start with buffers released, so the inbox is used only once that mode is
  // cleared.
  SSL_CTX_set_mode(native, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                               SSL_MODE_RELEASE_BUFFERS);
  // With renegotiation refused, release_trusted_roots may drop the verify store after the
  // handshake.
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_read_ahead(native, 1);
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

} // namespace duskhaven::gateway
