#include "tls_test_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/evp.h>
#include <sys/socket.h>

#include <cerrno>

namespace duskhaven::gateway::testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

ReceivedRequest recorded(const http::request<http::string_body>& request) {
  ReceivedRequest received{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
  for (const auto& field : request) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    received.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  return received;
}

// Whether the peer has closed the connection, without reading anything.
bool peer_gone(int fd) {
  char byte;
  const auto peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// The service's TCP stream, which tells whether a write is under way. Asio's TLS stream lets a
// write that finds another operation writing wait for it, and then completes it without sending
// its record. The service's own writes are one at a time; the other writer is the read that
// carries a renegotiation, so the service writes only once that read has sent its last flight.
class ServiceTransport : public beast::tcp_stream {
 public:
  using beast::tcp_stream::tcp_stream;

  bool writing() const { return writes_ != 0; }

  template <class ConstBuffers, class Handler>
  void async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    ++writes_;
    const auto executor = asio::get_associated_executor(handler, get_executor());
    auto written = [this, handler = std::forward<Handler>(handler)](boost::system::error_code ec,
                                                                     std::size_t size) mutable {
      --writes_;  // before the handler, which may end the stream
      std::move(handler)(ec, size);
    };
    beast::tcp_stream::async_write_some(buffers, asio::bind_executor(executor, std::move(written)));
  }

 private:
  int writes_ = 0;
};

using ServiceStream = beast::ssl_stream<ServiceTransport>;

asio::awaitable<void> pause(ServiceStream& stream) {
  asio::steady_timer timer(stream.get_executor(), std::chrono::milliseconds(5));
  co_await timer.async_wait(use_tuple);
}

// A read that stays armed while the service writes: it carries a renegotiation's handshake, and
// what it reads begins the next request.
struct PendingRead {
  bool done = false;
  boost::system::error_code ec;
  std::size_t read = 0;
};

std::string last_finished(SSL* ssl) {
  char message[EVP_MAX_MD_SIZE];
  return std::string(message, SSL_get_finished(ssl, message, sizeof message));
}

// Asks for a new handshake and waits until the gateway has completed it, or has failed it.
asio::awaitable<bool> renegotiate(ServiceStream& stream, beast::flat_buffer& buffer,
                                  std::shared_ptr<PendingRead>& pending) {
  SSL* ssl = stream.native_handle();
  const std::string finished = last_finished(ssl);
  if (pending || SSL_renegotiate(ssl) != 1) co_return false;
  auto [hello_ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);  // HelloRequest
  if (hello_ec) co_return false;
  pending = std::make_shared<PendingRead>();
  stream.async_read_some(buffer.prepare(65536), [pending](boost::system::error_code ec, std::size_t read) {
    *pending = {true, ec, read};
  });
  // The new handshake has completed when the service has made another Finished message and the
  // read has written it out.
  while ((last_finished(ssl) == finished || stream.next_layer().writing()) && !pending->done)
    co_await pause(stream);
  co_return finished != last_finished(ssl);
}

// Writes one answer; false when the connection is to end.
asio::awaitable<bool> answer(ServiceStream& stream, beast::flat_buffer& buffer, const Reply& reply,
                             TlsTestService::State& state, std::shared_ptr<PendingRead>& pending) {
  const int fd = stream.next_layer().socket().native_handle();
  for (const auto& piece : reply.pieces) {
    if (piece == Reply::HOLD) {
      while (!state.released) {
        co_await pause(stream);
        if (peer_gone(fd)) co_return false;
      }
    } else if (piece == Reply::RENEGOTIATE) {
      if (!co_await renegotiate(stream, buffer, pending)) co_return false;
    } else {
      auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(piece), use_tuple);
      if (write_ec) co_return false;
    }
  }
  for (std::size_t sent = 0; !reply.endless.empty() && sent < reply.endless_bytes; sent += reply.endless.size()) {
    auto [write_ec, written] = co_await asio::async_write(stream, asio::buffer(reply.endless), use_tuple);
    if (write_ec) co_return false;
  }
  boost::system::error_code ignored;
  if (reply.reset) {
    stream.next_layer().socket().set_option(asio::socket_base::linger(true, 0), ignored);
    stream.next_layer().socket().close(ignored);
  } else if (reply.close) {
    stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
  } else if (reply.close_notify) {
    co_await stream.async_shutdown(use_tuple);  // ends when the gateway closes
  }
  co_return !reply.reset && !reply.close && !reply.close_notify;
}

asio::awaitable<void> serve(ServiceStream stream, std::shared_ptr<TlsTestService::State> state) {
  ++state->open;
  const struct Ended {
    std::atomic<int>& open;
    ~Ended() { --open; }
  } ended{state->open};
  auto [handshake_ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, use_tuple);
  if (handshake_ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (read_ec) co_return;
    const ReceivedRequest request = recorded(parser.get());
    Reply reply;
    {
      std::lock_guard lock(state->mutex);
      state->requests.push_back(request);
      reply = state->handler ? state->handler(request) : Reply{{raw_response(200, "", "ok")}};
    }
    std::shared_ptr<PendingRead> pending;
    const bool more = co_await answer(stream, buffer, reply, *state, pending);
    if (pending) {
      // The stream must outlive the read: end it when the connection ends, and wait for it.
      boost::system::error_code ignored;
      if (!more) stream.next_layer().socket().shutdown(tcp::socket::shutdown_both, ignored);
      while (!pending->done) co_await pause(stream);
      if (pending->ec) co_return;
      buffer.commit(pending->read);
    }
    if (!more) co_return;
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor acceptor, asio::ssl::context& tls,
                                  std::shared_ptr<TlsTestService::State> state) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (ec) co_return;
    ++state->connections;
    // Each piece leaves at once, however small.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(acceptor.get_executor(),
                   serve(ServiceStream(ServiceTransport(std::move(socket)), tls), state),
                   asio::detached);
  }
}

} // namespace

std::vector<std::string> ReceivedRequest::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [key, value] : headers)
    if (key == name) found.push_back(value);
  return found;
}

TlsTestService::TlsTestService(const TestCertificate& certificate, int max_version) {
  SSL_CTX_set_max_proto_version(tls_.native_handle(), max_version);
  // A renegotiation is a full handshake: the client verifies the chain again.
  SSL_CTX_set_options(tls_.native_handle(), SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
  tls_.use_certificate_chain(asio::buffer(certificate.certificate_pem));
  tls_.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  tcp::acceptor acceptor(runtime_.executor(), {asio::ip::address_v4::loopback(), 0});
  port_ = acceptor.local_endpoint().port();
  asio::co_spawn(runtime_.executor(), accept_loop(std::move(acceptor), tls_, state_), asio::detached);
}

TlsTestService::~TlsTestService() = default;

std::string TlsTestService::origin() const { return "https://localhost:" + std::to_string(port_); }

void TlsTestService::respond(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

std::vector<ReceivedRequest> TlsTestService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::string raw_response(int status, std::string_view headers, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + std::string(headers) +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

} // namespace duskhaven::gateway::testing
