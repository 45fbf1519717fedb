#include "gateway/proxy/proxy.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/core/buffers_suffix.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <expected>
#include <memory>
#include <optional>
#include <span>

#include "gateway/http/response_parser.hpp"
#include "gateway/http/status_line.hpp"
#include "gateway/proxy/proxy_headers.hpp"
#include "gateway/upstream/upstream_client.hpp"
#include "url/url.hpp"

namespace duskhaven::gateway {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

constexpr std::array<std::string_view, 4> PROXIED_PREFIXES = {"/api", "/auth", "/hubs", "/media"};

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t RELAY_BUFFER_SIZE = 64 * 1024;
constexpr std::uint32_t RESPONSE_HEADER_LIMIT = 256 * 1024;

// Body bytes pass through here on their way. Allocated at the first body and only as large as
// a body of known length needs, so a small answer costs a small buffer.
class RelayBuffer {
 public:
  // At least min(length, RELAY_BUFFER_SIZE) bytes, and at least one.
  std::span<char> get(std::uint64_t length) {
    const auto wanted = static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 1, RELAY_BUFFER_SIZE));
    if (size_ < wanted) {
      bytes_ = std::make_unique_for_overwrite<char[]>(wanted);
      size_ = wanted;
    }
    return {bytes_.get(), size_};
  }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
};

// The relay buffer for a body whose parser knows its length or not.
template <class Parser>
std::span<char> body_buffer(RelayBuffer& relay, const Parser& parser) {
  return relay.get(parser.content_length().value_or(RELAY_BUFFER_SIZE));
}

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

// The request line and the page's headers as the service gets them; the client adds the rest.
std::string upstream_head(const http::request_header<>& page, std::string_view path_and_query,
                          std::string_view service_origin, BodyFraming framing) {
  std::string head;
  head.append(page.method_string()).append(" ").append(path_and_query).append(" HTTP/1.1\r\n");
  upstream_request_headers(page, service_origin, head);
  if (framing == BodyFraming::chunked) head.append("transfer-encoding: chunked\r\n");
  return head;
}

asio::awaitable<Disposition> answer_unreachable(Exchange& exchange, std::string_view error) {
  const std::string line = "Varnholt desktop gateway request failed: " + std::string(error) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  auto response = status_response(http::status::bad_gateway);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = "Duskhaven is currently unreachable.";
  const bool head_only = exchange.head().method() == http::verb::head;
  co_return co_await send_response(exchange, std::move(response), head_only);
}

asio::awaitable<Disposition> answer_send_failure(Exchange& exchange, std::string_view href) {
  co_return co_await answer_unreachable(exchange, "error sending request for url (" + std::string(href) + ")");
}

// The URL the request goes to: the service's origin for the connection, the path and query for
// the request line and the whole URL for an error text. Built from the origin parsed once when
// the path and query need no normalising; parsed as a whole otherwise.
class UpstreamTarget {
 public:
  static std::optional<UpstreamTarget> form(const GatewayState& state, std::string_view request_target) {
    UpstreamTarget target;
    target.raw_ = target_path_and_query(request_target);
    if (state.service_url && is_normalised_path_and_query(target.raw_)) {
      target.service_ = &*state.service_url;
      target.service_text_ = state.config.service_origin;
      return target;
    }
    auto parsed = url::parse(upstream_target_text(state.config.service_origin, request_target));
    if (!parsed) return std::nullopt;
    target.normalised_ = parsed->path_and_query();
    target.parsed_ = std::move(*parsed);
    return target;
  }

  const url::Url& origin() const { return parsed_ ? *parsed_ : *service_; }
  std::string_view path_and_query() const { return parsed_ ? std::string_view(normalised_) : raw_; }
  std::string href() const { return parsed_ ? parsed_->href() : std::string(service_text_).append(raw_); }

 private:
  UpstreamTarget() = default;

  std::string_view raw_;                // the request's path and query
  const url::Url* service_ = nullptr;   // when taken as it is
  std::string_view service_text_;
  std::optional<url::Url> parsed_;      // when parsed
  std::string normalised_;
};

// Passes the page's body on as it arrives, one read at a time.
asio::awaitable<error_code> forward_request_body(Exchange& exchange, UpstreamConnection& upstream,
                                                 BodyFraming framing, RelayBuffer& relay) {
  auto& parser = exchange.parser;
  const std::span<char> buffer = body_buffer(relay, parser);
  exchange.reader.reserve(RELAY_BUFFER_SIZE);  // reads are sized by the buffer's free capacity
  while (!parser.is_done()) {
    parser.get().body().data = buffer.data();
    parser.get().body().size = buffer.size();
    const auto read_ec = co_await exchange.reader.read_some(parser);
    if (read_ec && read_ec != http::error::need_buffer) co_return read_ec;
    const std::size_t got = buffer.size() - parser.get().body().size;
    if (got == 0) continue;
    const auto piece = asio::buffer(buffer.data(), got);
    auto [write_ec, written] = framing == BodyFraming::chunked
                                   ? co_await asio::async_write(upstream.stream, http::make_chunk(piece), use_tuple)
                                   : co_await asio::async_write(upstream.stream, piece, use_tuple);
    if (write_ec) co_return write_ec;
  }
  if (framing == BodyFraming::chunked) {
    auto [ec, written] = co_await asio::async_write(upstream.stream, http::make_chunk_last(), use_tuple);
    co_return ec;
  }
  co_return error_code{};
}

// Reads the response head, passing over interim (1xx) answers other than 101. A status below
// 100 ("004") is no answer at all.
asio::awaitable<error_code> read_response_head(UpstreamConnection& upstream, bool head_request,
                                               std::optional<ResponseParser>& reply) {
  for (;;) {
    reply.emplace();
    reply->body_limit(boost::none);
    reply->header_limit(RESPONSE_HEADER_LIMIT);
    reply->skip(head_request);
    error_code ec;
    while (!ec && !reply->is_header_done()) ec = co_await read_bounded_some(upstream.stream, upstream.buffer, *reply);
    if (ec) co_return ec;
    const unsigned status = reply->get().result_int();
    if (status < 100) co_return http::error::bad_status;
    if (status >= 200 || status == 101) co_return error_code{};
  }
}

// How the body goes to the page: the service's Content-Length passes with the headers; without
// one an HTTP/1.1 page gets it chunked and an HTTP/1.0 page until the connection ends.
enum class PageFraming { none, length, chunked, until_close };

PageFraming page_framing(const Exchange& exchange, const ResponseParser& reply) {
  if (reply.is_done()) return PageFraming::none;
  if (reply.get().find(http::field::content_length) != reply.get().end()) return PageFraming::length;
  return exchange.head().version() < 11 ? PageFraming::until_close : PageFraming::chunked;
}

// The head for the page: the service's status with its registered reason, the service's
// headers as copy_response_headers passes them, then the server's framing, Date and Connection.
std::string page_head(Exchange& exchange, const ResponseParser& reply, PageFraming framing) {
  const auto& service = reply.get();
  std::string head;
  append_status_line(head, exchange.head().version(), service.result_int());
  copy_response_headers(service, head);
  if (framing == PageFraming::chunked) head.append("Transfer-Encoding: chunked\r\n");
  if (service.find(http::field::date) == service.end()) head.append("Date: ").append(http_date()).append("\r\n");
  const std::string_view connection = decide_keep_alive(exchange);
  // A body delimited by the end of the connection leaves nothing to keep alive.
  if (framing == PageFraming::until_close) exchange.keep_alive = false;
  if (!connection.empty() && framing != PageFraming::until_close)
    head.append("Connection: ").append(connection).append("\r\n");
  head.append("\r\n");
  return head;
}

// Parses the body bytes read already, without reading, into `buffer` until it is full, the body
// ends or more bytes are needed: the number of body bytes placed, or the error of bad framing.
std::expected<std::size_t, error_code> parse_buffered_body(UpstreamConnection& upstream, ResponseParser& reply,
                                                           std::span<char> buffer) {
  reply.get().body().data = buffer.data();
  reply.get().body().size = buffer.size();
  while (upstream.buffer.size() != 0 && !reply.is_done() && reply.get().body().size != 0) {
    error_code ec;
    upstream.buffer.consume(reply.feed(upstream.buffer.data(), ec));
    if (ec == http::error::need_more || ec == http::error::need_buffer) break;
    if (ec) return std::unexpected(ec);
  }
  return buffer.size() - reply.get().body().size;
}

// Reads the next piece of the service's body into `buffer`; its size, or nothing when the
// body broke.
asio::awaitable<std::optional<std::size_t>> read_body_piece(UpstreamConnection& upstream, ResponseParser& reply,
                                                            std::span<char> buffer) {
  for (;;) {
    const auto parsed = parse_buffered_body(upstream, reply, buffer);
    if (!parsed) co_return std::nullopt;
    if (*parsed != 0 || reply.is_done()) co_return *parsed;
    const auto ec = co_await read_bounded_some(upstream.stream, upstream.buffer, reply);
    if (ec && ec != http::error::need_buffer) co_return std::nullopt;
    const std::size_t got = buffer.size() - reply.get().body().size;
    if (got != 0 || reply.is_done()) co_return got;
  }
}

// Writes `head` (may be empty) and one piece of the body in the page's framing; `last` ends a
// chunked body.
asio::awaitable<bool> write_to_page(Exchange& exchange, std::string_view head, std::string_view piece,
                                    PageFraming framing, bool last) {
  const bool chunked = framing == PageFraming::chunked;
  char size_line[sizeof(std::size_t) * 2 + 2];
  std::size_t size_length = 0;
  if (chunked && !piece.empty()) {
    const auto [end, ec] = std::to_chars(size_line, size_line + sizeof size_line - 2, piece.size(), 16);
    std::memcpy(end, "\r\n", 2);
    size_length = static_cast<std::size_t>(end - size_line) + 2;
  }
  const std::string_view crlf = chunked && !piece.empty() ? "\r\n" : "";
  const std::string_view last_chunk = chunked && last ? "0\r\n\r\n" : "";
  const std::array<asio::const_buffer, 5> buffers = {
      asio::buffer(head), asio::buffer(size_line, size_length), asio::buffer(piece), asio::buffer(crlf),
      asio::buffer(last_chunk)};
  // Most writes fit into the socket at once: try that first, so that no completion has to go
  // through the event loop; what does not fit waits for the socket as usual.
  auto& socket = exchange.stream.socket();
  error_code ec;
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  const std::size_t sent = ec ? 0 : socket.write_some(buffers, ec);
  if (ec && ec != asio::error::would_block) co_return false;
  beast::buffers_suffix<std::array<asio::const_buffer, 5>> rest(buffers);
  rest.consume(sent);
  if (asio::buffer_size(rest) == 0) co_return true;
  auto [write_ec, written] = co_await asio::async_write(exchange.stream, rest, use_tuple);
  co_return !write_ec;
}

// Reads the service's head and passes the answer on: the head as soon as it is ready, with the
// body bytes that came with it, then the rest of the body piece by piece as the page takes it.
// An error when the page got nothing yet (it gets the failure answer); otherwise whether the
// answer is complete.
asio::awaitable<std::expected<bool, error_code>> relay_response(Exchange& exchange, UpstreamConnection& upstream,
                                                                RelayBuffer& relay,
                                                                std::optional<ResponseParser>& reply) {
  const bool head_request = exchange.head().method() == http::verb::head;
  if (const auto ec = co_await read_response_head(upstream, head_request, reply)) co_return std::unexpected(ec);
  const PageFraming framing = page_framing(exchange, *reply);
  upstream.buffer.reserve(RELAY_BUFFER_SIZE);  // reads are sized by the buffer's free capacity
  const std::span<char> buffer = framing == PageFraming::none ? std::span<char>{} : body_buffer(relay, *reply);
  // Framing already bad in the bytes that came with the head fails the exchange as a whole.
  const auto first = parse_buffered_body(upstream, *reply, buffer);
  if (!first) co_return std::unexpected(first.error());
  const std::string head = page_head(exchange, *reply, framing);
  if (!co_await write_to_page(exchange, head, {buffer.data(), *first}, framing, reply->is_done())) co_return false;
  while (!reply->is_done()) {
    const auto got = co_await read_body_piece(upstream, *reply, buffer);
    // A body that breaks after the head leaves the page's response incomplete.
    if (!got) co_return false;
    if (!co_await write_to_page(exchange, {}, {buffer.data(), *got}, framing, reply->is_done())) co_return false;
  }
  co_return true;
}

// What reached the page: nothing when its body was refused; an error when the exchange failed
// before the page got a head; otherwise whether the answer is complete, with the connection that
// carried it.
struct Relayed {
  std::shared_ptr<UpstreamConnection> upstream;
  bool complete = false;
};
using Forwarding = std::optional<std::expected<Relayed, error_code>>;

// Connects or reuses, writes the head and relays the answer of a request without a body.
asio::awaitable<std::expected<Relayed, error_code>> send_and_relay(Exchange& exchange, UpstreamClient& client,
                                                                   const url::Url& origin, std::string& head,
                                                                   bool needs_accept, RelayBuffer& relay,
                                                                   std::optional<ResponseParser>& reply) {
  auto sent = co_await client.send_head(origin, head, needs_accept);
  if (!sent) co_return std::unexpected(sent.error());
  const auto relayed = co_await relay_response(exchange, **sent, relay, reply);
  if (!relayed) co_return std::unexpected(relayed.error());
  co_return Relayed{std::move(*sent), *relayed};
}

// Connects or reuses, writes the head, forwards the body and relays the answer. While the page
// is not read, its leaving ends the step under way (PageReader).
asio::awaitable<Forwarding> forward(Exchange& exchange, UpstreamClient& client, const url::Url& origin,
                                    std::string& head, bool needs_accept, BodyFraming framing, RelayBuffer& relay,
                                    std::optional<ResponseParser>& reply) {
  const bool persistent = exchange.parser.keep_alive();
  if (framing == BodyFraming::none) {
    const PageWatch watch(exchange.reader, persistent);
    co_return co_await send_and_relay(exchange, client, origin, head, needs_accept, relay, reply);
  }
  std::shared_ptr<UpstreamConnection> upstream;
  {
    const PageWatch watch(exchange.reader, persistent);
    auto sent = co_await client.send_head(origin, head, needs_accept);
    if (!sent) co_return std::unexpected(sent.error());
    upstream = std::move(*sent);
  }
  if (const auto ec = co_await forward_request_body(exchange, *upstream, framing, relay)) {
    if (!is_request_fault(ec)) co_return std::unexpected(ec);
    // A body the page framed wrongly is refused as its own fault, not reported as the service's.
    co_await refuse_request(exchange.stream, ec);
    co_return std::nullopt;
  }
  const PageWatch watch(exchange.reader, persistent);
  const auto relayed = co_await relay_response(exchange, *upstream, relay, reply);
  if (!relayed) co_return std::unexpected(relayed.error());
  co_return Relayed{std::move(upstream), *relayed};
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

bool is_normalised_path_and_query(std::string_view path_and_query) {
  if (!path_and_query.starts_with('/')) return false;
  const std::size_t query_start = std::min(path_and_query.find('?'), path_and_query.size());
  const std::string_view path = path_and_query.substr(0, query_start);
  // A segment that begins with a dot, plain or percent-encoded, may be a dot segment.
  if (path.find("/.") != std::string_view::npos || path.find("/%2e") != std::string_view::npos ||
      path.find("/%2E") != std::string_view::npos)
    return false;
  const auto passes = [](std::string_view text, std::string_view encoded) {
    return std::ranges::all_of(text, [&](unsigned char c) {
      return c > ' ' && c < 0x7F && encoded.find(static_cast<char>(c)) == std::string_view::npos;
    });
  };
  // What the parser percent-encodes in a path and in a special URL's query, and the backslash
  // and fragment mark it reads as structure.
  const std::string_view query =
      query_start < path_and_query.size() ? path_and_query.substr(query_start + 1) : std::string_view{};
  return passes(path, "\"#<>?^`{}\\") && passes(query, "\"#<>'");
}

asio::awaitable<Disposition> proxy_request(Exchange& exchange) {
  const GatewayState& state = *exchange.state;
  const auto& page = exchange.head();

  const auto target = UpstreamTarget::form(state, page.target());
  if (!target) co_return co_await answer_unreachable(exchange, "builder error");

  const BodyFraming framing = request_framing(page);
  std::string head = upstream_head(page, target->path_and_query(), state.config.service_origin, framing);
  RelayBuffer relay;
  std::optional<ResponseParser> reply;
  auto forwarded = co_await forward(exchange, *state.http_client, target->origin(), head,
                                    page.find(http::field::accept) == page.end(), framing, relay, reply);
  // The page left, or has its refusal: nothing more to tell.
  if (!forwarded || exchange.reader.page_left()) co_return Disposition::close;
  if (!*forwarded) co_return co_await answer_send_failure(exchange, target->href());
  // A body that broke after the head: close, never finish the response. The service's
  // connection is let go with it.
  if (!(*forwarded)->complete) co_return Disposition::close;

  // Reused only when the answer ended exactly where its framing said with nothing after it; a
  // connection that switched protocols speaks HTTP no more.
  auto& upstream = (*forwarded)->upstream;
  if (reply->keep_alive() && upstream->buffer.size() == 0 &&
      reply->get().result() != http::status::switching_protocols)
    state.http_client->recycle(std::move(upstream));
  co_return exchange.keep_alive ? Disposition::keep_alive : Disposition::close;
}

} // namespace duskhaven::gateway
