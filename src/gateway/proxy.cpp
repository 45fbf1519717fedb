/*
 * Forwards requests under the proxied path prefixes to the service origin and streams the
 * service's answer back to the page. proxy_request builds the target URL, picks the request body
 * framing and sends the head through the shared HTTP client. It then forwards any body through one
 * heap relay buffer, reads the response head past interim answers, and writes head and body to the
 * page through a buffer_body serializer. A failure before the page has a head becomes a 502 from
 * answer_unreachable; a failure after it only closes the connection. The service connection goes
 * back to the client only after a complete relay with a reusable reply.
 */
#include "gateway/proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>

#include "gateway/proxy_headers.hpp"
#include "gateway/upstream_client.hpp"
#include "url/url.hpp"

namespace duskhaven::gateway {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// is_proxied_path matches these only on a segment boundary: "/api" and "/api/x" match, while
// "/apix" does not.
constexpr std::array<std::string_view, 4> PROXIED_PREFIXES = {"/api", "/auth", "/hubs", "/media"};

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t RELAY_BUFFER_SIZE = 64 * 1024;
constexpr std::uint32_t RESPONSE_HEADER_LIMIT = 256 * 1024;

using RelayBuffer = std::array<char, RELAY_BUFFER_SIZE>;
using UpstreamHead = http::request<http::empty_body>;

// How the page's body travels upstream: not at all, as-is under the page's length, or re-chunked.
enum class BodyFraming { none, length, chunked };

// With Content-Length from the page, that many bytes follow; without it GET, HEAD and CONNECT
// go without a body and every other method is sent chunked.
BodyFraming request_framing(const http::request_header<>& page) {
  if (page.find(http::field::content_length) != page.end()) return BodyFraming::length;
  switch (page.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::connect: return BodyFraming::none;
    default: return BodyFraming::chunked;
  }
}

UpstreamHead upstream_head(const http::request_header<>& page, const url::Url& target,
                           std::string_view service_origin, BodyFraming framing) {
  UpstreamHead head;
  static_cast<http::fields&>(head) = upstream_request_headers(page, service_origin);
  head.method_string(page.method_string());
  head.target(target.path_and_query());
  // Always HTTP/1.1 toward the service, even for an HTTP/1.0 page, so the chunked framing chosen
  // for a body of unknown length is valid there.
  head.version(11);
  // Added by hand because the head has an empty_body; forward_request_body writes the body bytes
  // and framing itself.
  if (framing == BodyFraming::chunked) head.insert("transfer-encoding", "chunked");
  return head;
}

// Logs the error to stderr and answers 502 with a fixed text, headers only for a HEAD request.
asio::awaitable<Disposition> answer_unreachable(Exchange& exchange, std::string_view error) {
  const std::string line = "Varnholt desktop gateway request failed: " + std::string(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  auto response = status_response(http::status::bad_gateway);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = "Duskhaven is currently unreachable.";
  const bool head_only = exchange.head().method() == http::verb::head;
  co_return co_await send_response(exchange, std::move(response), head_only);
}

// Passes the page's body on as it arrives, one read at a time.
asio::awaitable<error_code> forward_request_body(Exchange& exchange, UpstreamConnection& upstream,
                                                 BodyFraming framing, RelayBuffer& buffer) {
  auto& parser = exchange.parser;
  exchange.buffer.reserve(RELAY_BUFFER_SIZE);  // reads are sized by the buffer's free capacity
  while (!parser.is_done()) {
    // The body is pointed at the whole relay buffer on every read, and the parser lowers size by
    // what it placed. A read that places 1000 bytes leaves size 64536, so got is 65536 - 64536 =
    // 1000.
    parser.get().body().data = buffer.data();
    parser.get().body().size = buffer.size();
    auto [read_ec, read] = co_await http::async_read_some(exchange.stream, exchange.buffer, parser, use_tuple);
    // need_buffer only means the relay buffer filled up, not a broken request.
    if (read_ec && read_ec != http::error::need_buffer) co_return read_ec;
    const std::size_t got = buffer.size() - parser.get().body().size;
    // A read may consume only framing bytes, such as a chunk size line, and place no body bytes;
    // nothing is sent then.
    if (got == 0) continue;
    const auto piece = asio::buffer(buffer.data(), got);
    // In chunked mode each piece read becomes exactly one chunk with its own size line.
    auto [write_ec, written] = framing == BodyFraming::chunked
                                   ? co_await asio::async_write(upstream.stream, http::make_chunk(piece), use_tuple)
                                   : co_await asio::async_write(upstream.stream, piece, use_tuple);
    if (write_ec) co_return write_ec;
  }
  if (framing == BodyFraming::chunked) {
    // The last chunk ends the upstream body; without it the service would wait for more.
    auto [ec, written] = co_await asio::async_write(upstream.stream, http::make_chunk_last(), use_tuple);
    co_return ec;
  }
  co_return error_code{};
}

// Reads the response head, passing over interim (1xx) answers other than 101.
asio::awaitable<error_code> read_response_head(UpstreamConnection& upstream, bool head_request,
                                               std::optional<http::response_parser<http::buffer_body>>& reply) {
  for (;;) {
    // A fresh parser for each head, since one that finished an interim head cannot parse the next.
    reply.emplace();
    reply->body_limit(boost::none);
    reply->header_limit(RESPONSE_HEADER_LIMIT);
    // A reply to HEAD has no body even when it carries Content-Length.
    reply->skip(head_request);
    auto [ec, read] = co_await http::async_read_header(upstream.stream, upstream.buffer, *reply, use_tuple);
    if (ec) co_return ec;
    const unsigned status = reply->get().result_int();
    // 100 or 103 loops for the next head; 200, 404 or 101 return.
    if (status >= 200 || status == 101 || status < 100) co_return error_code{};
  }
}

// Streams the service's body to the page chunk by chunk; false when either side broke.
asio::awaitable<bool> forward_response_body(Exchange& exchange, UpstreamConnection& upstream,
                                            http::response_parser<http::buffer_body>& reply,
                                            http::response<http::buffer_body>& response,
                                            http::response_serializer<http::buffer_body>& serializer,
                                            RelayBuffer& buffer) {
  upstream.buffer.reserve(RELAY_BUFFER_SIZE);  // reads are sized by the buffer's free capacity
  while (!reply.is_done()) {
    reply.get().body().data = buffer.data();
    reply.get().body().size = buffer.size();
    auto [read_ec, read] = co_await http::async_read_some(upstream.stream, upstream.buffer, reply, use_tuple);
    // need_buffer again only means the relay buffer is full.
    if (read_ec && read_ec != http::error::need_buffer) co_return false;
    const std::size_t got = buffer.size() - reply.get().body().size;
    if (got == 0) continue;
    response.body().data = buffer.data();
    response.body().size = got;
    // more tells the serializer that later body pieces follow; under chunked framing each write
    // becomes one chunk.
    response.body().more = true;
    auto [write_ec, written] = co_await http::async_write(exchange.stream, serializer, use_tuple);
    if (write_ec && write_ec != http::error::need_buffer) co_return false;
  }
  response.body().data = nullptr;
  response.body().size = 0;
  response.body().more = false;
  // The last write, with more false and no data, finishes the body, which for a chunked response
  // emits the last chunk.
  auto [ec, written] = co_await http::async_write(exchange.stream, serializer, use_tuple);
  co_return !ec;
}

} // namespace

bool is_proxied_path(std::string_view path) {
  for (std::string_view prefix : PROXIED_PREFIXES) {
    if (path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/')) return true;
  }
  return false;
}

std::string upstream_target_text(std::string_view service_origin, std::string_view request_target) {
  const std::string_view path_and_query = target_path_and_query(request_target);
  std::string text(service_origin);
  if (!path_and_query.starts_with('/')) text += '/';
  text += path_and_query;
  return text;
}

asio::awaitable<Disposition> proxy_request(Exchange& exchange) {
  const GatewayState& state = *exchange.state;
  const auto& page = exchange.head();

  const auto target = url::parse(upstream_target_text(state.config.service_origin, page.target()));
  if (!target) co_return co_await answer_unreachable(exchange, "builder error");
  // Built once and reused for each later failure before the page has a head.
  const std::string failure = "error sending request for url (" + target->href() + ")";

  const BodyFraming framing = request_framing(page);
  UpstreamHead head = upstream_head(page, *target, state.config.service_origin, framing);
  auto sent = co_await state.http_client->send_head(*target, head);
  if (!sent) co_return co_await answer_unreachable(exchange, failure);
  // Owned here, so every early return drops the connection; only the end hands it back.
  std::unique_ptr<UpstreamConnection> upstream = std::move(*sent);

  // On the heap rather than in the coroutine frame; the same 64 KiB serve the request body and
  // then the response body.
  auto buffer = std::make_unique<RelayBuffer>();
  // The returned error_code is true on failure.
  if (framing != BodyFraming::none && co_await forward_request_body(exchange, *upstream, framing, *buffer))
    co_return co_await answer_unreachable(exchange, failure);

  std::optional<http::response_parser<http::buffer_body>> reply;
  if (co_await read_response_head(*upstream, page.method() == http::verb::head, reply))
    co_return co_await answer_unreachable(exchange, failure);

  // The head and the body pieces go out in separate writes: without no-delay each later write
  // would wait for the page's delayed acknowledgement.
  error_code ignored;
  exchange.stream.socket().set_option(asio::ip::tcp::no_delay(true), ignored);

  // Status and headers as the service sent them; the framing is the gateway's own.
  http::response<http::buffer_body> response;
  response.result(reply->get().result_int());
  copy_response_headers(reply->get(), response);
  // A parser not done after the head means body bytes follow; a reply to HEAD is done here.
  const bool has_body = !reply->is_done();
  const bool sized = reply->get().find(http::field::content_length) != reply->get().end();
  // An HTTP/1.0 page cannot take chunked framing, so a body without length is delimited by closing
  // the connection.
  const bool ends_with_connection = has_body && !sized && page.version() < 11;
  if (has_body && !sized && !ends_with_connection) response.chunked(true);
  stamp_response(exchange, response);
  // Ordered after stamp_response, so that whatever it set for Connection, a close-delimited body
  // still ends the connection.
  if (ends_with_connection) response.keep_alive(false);

  response.body().data = nullptr;
  response.body().more = has_body;
  http::response_serializer<http::buffer_body> serializer{response};
  // Only the head goes out here; has_body decides whether forward_response_body streams the rest
  // through the same serializer.
  auto [ec, written] = co_await http::async_write_header(exchange.stream, serializer, use_tuple);
  if (ec) co_return Disposition::close;
  // A body that breaks after the head leaves the page's response incomplete: close, never finish it.
  if (has_body && !co_await forward_response_body(exchange, *upstream, *reply, response, serializer, *buffer))
    co_return Disposition::close;

  // Reached only after a complete relay, and the service's reply must also allow reuse.
  if (reply->keep_alive()) state.http_client->recycle(std::move(upstream));
  // Follows the response's keep-alive, which a close-delimited body has already turned off.
  co_return response.keep_alive() ? Disposition::keep_alive : Disposition::close;
}

} // namespace duskhaven::gateway
