#include "gateway/upstream/upstream_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>

#include "gateway/upstream/idle_connections.hpp"

namespace duskhaven::gateway {
namespace {

namespace asio = boost::asio;

UpstreamOrigin origin_of(const url::Url& url) {
  return UpstreamOrigin{url.host.value_or(""), url.port.value_or(443)};
}

// Idle connections are kept by client and origin in each worker's own pool: a connection's I/O
// stays on the worker it was opened on, and a request reuses only connections of its own worker.
std::string pool_key(std::uint64_t client, const UpstreamOrigin& origin) {
  return std::to_string(client) + "@" + origin.host + ":" + std::to_string(origin.port);
}

std::uint64_t next_client_id() {
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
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

UpstreamClient::UpstreamClient(ProxyEnvironment proxies)
    : tls_(make_tls_client_context()), proxies_(std::move(proxies)), id_(next_client_id()) {}

std::expected<std::shared_ptr<UpstreamClient>, std::string> UpstreamClient::create(ProxyEnvironment proxies) {
  std::shared_ptr<UpstreamClient> client(new UpstreamClient(std::move(proxies)));
  // The trusted roots come with each new connection, on the worker that opens it.
  auto* tls = client->tls_.native_handle();
  // A service may renegotiate TLS 1.2 in the middle of an answer. The record buffers stay for a
  // connection's life: releasing them between records costs four 16 KiB allocations per exchange.
  ::SSL_CTX_clear_options(tls, SSL_OP_NO_RENEGOTIATION);
  ::SSL_CTX_clear_mode(tls, SSL_MODE_RELEASE_BUFFERS);
  static constexpr unsigned char alpn[] = "\x08http/1.1";
  if (!::SSL_CTX_set_max_proto_version(tls, TLS1_3_VERSION) ||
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
  const std::string key = pool_key(id_, upstream);
  bool may_reuse = true;
  for (;;) {
    auto connection = may_reuse ? IdleConnections::of(executor).take(key) : nullptr;
    if (!connection) {
      auto opened = co_await open_upstream_connection(executor, tls_, upstream, proxies_.proxy_for(upstream.host));
      if (!opened) co_return std::unexpected(opened.error());
      connection = std::move(*opened);
      connection->pool_key = key;
    }
    // Most heads fit into the socket at once: no completion then goes through the event loop.
    boost::system::error_code ec;
    std::size_t written = connection->stream.try_write_some(asio::buffer(head), ec);
    if (ec == asio::error::would_block || (!ec && written < head.size())) {
      auto [rest_ec, rest] = co_await asio::async_write(connection->stream, asio::buffer(head) + written,
                                                        asio::as_tuple(asio::use_awaitable));
      ec = rest_ec;
      written += rest;
    }
    if (!ec) co_return connection;
    // Only a reused connection that took nothing of the request may be replaced.
    if (!connection->reused || written != 0) co_return std::unexpected(ec);
    may_reuse = false;
  }
}

void UpstreamClient::recycle(std::shared_ptr<UpstreamConnection> connection) {
  connection->reused = true;
  const std::string& key = connection->pool_key;  // the connection outlives the move of its pointer
  IdleConnections::of(connection->stream.get_executor()).put(key, std::move(connection));
}

} // namespace duskhaven::gateway
