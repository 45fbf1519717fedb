#include "gateway/upstream/upstream_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

namespace duskhaven::gateway {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

UpstreamOrigin origin_of(const url::Url& url) {
  return UpstreamOrigin{url.host.value_or(""), url.port.value_or(443)};
}

// Idle connections are kept per origin and per worker: a connection's I/O stays on the worker
// it was opened on, and a request reuses only connections of its own worker.
std::string pool_key(const UpstreamOrigin& origin, const asio::any_io_executor& executor) {
  const auto worker = reinterpret_cast<std::uintptr_t>(&asio::query(executor, asio::execution::context));
  return origin.host + ":" + std::to_string(origin.port) + "@" + std::to_string(worker);
}

std::string host_header(const url::Url& url) {
  std::string host = url.host.value_or("");
  if (url.port) host += ":" + std::to_string(*url.port);
  return host;
}

std::string openssl_error_text() {
  char text[256];
  ::ERR_error_string_n(::ERR_get_error(), text, sizeof text);
  return text;
}

} // namespace

UpstreamClient::UpstreamClient(asio::any_io_executor executor, ProxyEnvironment proxies)
    : executor_(std::move(executor)),
      tls_(asio::ssl::context::tls_client),
      proxies_(std::move(proxies)),
      expiry_(executor_) {}

std::expected<std::shared_ptr<UpstreamClient>, std::string> UpstreamClient::create(
    asio::any_io_executor executor, ProxyEnvironment proxies) {
  std::shared_ptr<UpstreamClient> client(new UpstreamClient(std::move(executor), std::move(proxies)));
  // The trusted roots come with each new connection, on the worker that opens it.
  auto* tls = client->tls_.native_handle();
  static constexpr unsigned char alpn[] = "\x08http/1.1";
  if (!::SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION) ||
      !::SSL_CTX_set_max_proto_version(tls, TLS1_3_VERSION) ||
      ::SSL_CTX_set_alpn_protos(tls, alpn, sizeof alpn - 1) != 0)
    return std::unexpected("unable to configure TLS: " + openssl_error_text());
  return client;
}

asio::awaitable<std::expected<std::shared_ptr<UpstreamConnection>, boost::system::error_code>>
UpstreamClient::send_head(const url::Url& origin, std::string& head, bool needs_accept) {
  head.append("Host: ").append(host_header(origin)).append("\r\n");
  if (needs_accept) head.append("accept: */*\r\n");
  head.append("\r\n");

  const UpstreamOrigin upstream = origin_of(origin);
  const auto executor = co_await asio::this_coro::executor;
  const std::string key = pool_key(upstream, executor);
  bool may_reuse = true;
  for (;;) {
    auto connection = may_reuse ? take_idle(key) : nullptr;
    if (!connection) {
      auto opened = co_await open_upstream_connection(executor, tls_, upstream, proxies_.proxy_for(upstream.host));
      if (!opened) co_return std::unexpected(opened.error());
      connection = std::move(*opened);
      connection->pool_key = key;
    }
    auto [ec, written] = co_await asio::async_write(connection->stream, asio::buffer(head), asio::as_tuple(asio::use_awaitable));
    if (!ec) co_return connection;
    // Only a reused connection that took nothing of the request may be replaced.
    if (!connection->reused || written != 0) co_return std::unexpected(ec);
    may_reuse = false;
  }
}

UpstreamClient::IdleConnection::~IdleConnection() {
  // Expiry runs on any worker: shutting the socket down ends the waiting read on the
  // connection's own worker, whose handler then lets the connection go.
  if (connection_) ::shutdown(connection_->stream.next_layer().socket().native_handle(), SHUT_RDWR);
}

void UpstreamClient::recycle(std::shared_ptr<UpstreamConnection> connection) {
  connection->reused = true;
  watch_idle(connection);
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  const std::string& key = connection->pool_key;  // the connection outlives the move of its pointer
  pool_.put(key, IdleConnection(std::move(connection)), now);
  if (!expiry_armed_) arm_expiry(now + POOL_IDLE_TIMEOUT);
}

// The read completes only when the peer closes or sends a byte nobody asked for; either way
// the connection cannot carry another exchange.
void UpstreamClient::watch_idle(const std::shared_ptr<UpstreamConnection>& connection) {
  auto* idle = connection.get();
  idle->stream.async_read_some(
      asio::buffer(&idle->idle_byte, 1),
      asio::bind_cancellation_slot(idle->idle_read.slot(),
                                   [weak = weak_from_this(), connection](boost::system::error_code ec, std::size_t) {
                                     if (ec == asio::error::operation_aborted) return;  // taken, or expired
                                     if (auto self = weak.lock()) self->discard(connection.get());
                                   }));
}

void UpstreamClient::discard(const UpstreamConnection* connection) {
  std::optional<IdleConnection> gone;
  {
    std::lock_guard lock(mutex_);
    gone = pool_.remove_if(connection->pool_key, [&](const IdleConnection& idle) { return idle.get() == connection; });
  }
  // Its read has ended already: nothing to end.
  if (gone) std::move(*gone).take();
}

std::shared_ptr<UpstreamConnection> UpstreamClient::take_idle(const std::string& key) {
  std::optional<IdleConnection> idle;
  {
    std::lock_guard lock(mutex_);
    idle = pool_.take(key, Clock::now());
  }
  if (!idle) return nullptr;
  auto connection = std::move(*idle).take();
  connection->idle_read.emit(asio::cancellation_type::terminal);
  return connection;
}

// Closes idle connections as they reach the idle limit; runs while the pool holds any.
void UpstreamClient::arm_expiry(Clock::time_point at) {
  expiry_armed_ = true;
  expiry_.expires_at(at);
  expiry_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    std::vector<IdleConnection> expired;
    std::lock_guard lock(self->mutex_);
    expired = self->pool_.expire(Clock::now());
    self->expiry_armed_ = false;
    if (auto next = self->pool_.next_expiry()) self->arm_expiry(*next);
  });
}

} // namespace duskhaven::gateway
