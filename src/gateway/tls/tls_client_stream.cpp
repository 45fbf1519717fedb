#include "gateway/tls/tls_client_stream.hpp"

#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace duskhaven::gateway {
namespace {

int socket_of(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool would_block(ssize_t result) { return result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR); }

// A closed peer must fail the write, not raise SIGPIPE, hence a socket BIO of our own.
int socket_write(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(socket_of(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (would_block(sent)) BIO_set_retry_write(bio);
  return static_cast<int>(sent);
}

int socket_read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t received = ::recv(socket_of(bio), data, static_cast<std::size_t>(size), 0);
  if (would_block(received)) BIO_set_retry_read(bio);
  return static_cast<int>(received);
}

long socket_control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int socket_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "duskhaven socket");
    BIO_meth_set_write(made, socket_write);
    BIO_meth_set_read(made, socket_read);
    BIO_meth_set_ctrl(made, socket_control);
    BIO_meth_set_create(made, socket_create);
    return made;
  }();
  return method;
}

} // namespace

TlsClientStream::TlsClientStream(const executor_type& executor, boost::asio::ssl::context& context)
    : tcp_(executor), ssl_(SSL_new(context.native_handle()), SSL_free) {}

void TlsClientStream::attach_socket() {
  if (SSL_get_rbio(ssl_.get()) != nullptr) return;
  BIO* bio = BIO_new(socket_method());
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(tcp_.socket().native_handle())));
  SSL_set_bio(ssl_.get(), bio, bio);
}

void TlsClientStream::nest_session(boost::asio::ssl::context& context) {
  outer_ = ssl_.release();
  BIO* carrier = BIO_new(BIO_f_ssl());
  BIO_set_ssl(carrier, outer_, BIO_CLOSE);  // the outer session goes with the BIO, the BIO with ssl_
  ssl_.reset(SSL_new(context.native_handle()));
  SSL_set_bio(ssl_.get(), carrier, carrier);
}

TlsClientStream::Wait TlsClientStream::wait_for(int result, boost::system::error_code& failure) {
  const int error = SSL_get_error(ssl_.get(), result);
  if (error == SSL_ERROR_WANT_READ) return Wait::read;
  if (error == SSL_ERROR_WANT_WRITE) return Wait::write;
  const int system_error = errno;
  const unsigned long queued = ::ERR_get_error();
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
  SSL_shutdown(ssl_.get());
}

boost::asio::ssl::context make_tls_client_context() {
  boost::asio::ssl::context context{boost::asio::ssl::context::tls_client};
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_mode(native, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                               SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION);
  SSL_CTX_set_read_ahead(native, 1);
  context.set_verify_mode(boost::asio::ssl::verify_peer);
  return context;
}

} // namespace duskhaven::gateway
