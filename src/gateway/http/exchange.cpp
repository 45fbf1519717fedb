/*
 * Builds what goes out on every response to the page: a Date header cached per thread and second,
 * a keep-alive decision from the parser's state and the request's version, and a Content-Length
 * write. It also cuts the path and query out of an origin-form or absolute-form target.
 */
#include "gateway/http/exchange.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <ctime>

namespace duskhaven::gateway {

// Formatted once per second and thread.
std::string_view http_date() {
  // The value -1 makes the first call on each thread format the text.
  thread_local std::time_t cached_second = -1;
  thread_local std::array<char, 32> text{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm utc{};
    gmtime_r(&now, &utc);
    // An IMF-fixdate is always 29 characters, so it fits the 32-byte buffer.
    length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached_second = now;
  }
  return {text.data(), length};
}

std::string_view decide_keep_alive(Exchange& exchange) {
  const unsigned version = exchange.head().version();
  // A request body left on the wire cannot be skipped safely: close after this response. An
  // HTTP/1.0 request framed by chunks is answered and the connection closed, as HTTP/1.1 asks.
  exchange.keep_alive = exchange.parser.keep_alive() && exchange.parser.is_done() &&
                        !(version < 11 && exchange.parser.chunked());
  // HTTP/1.1 persists by default and HTTP/1.0 closes by default, so only a departure from the
  // version's default needs a Connection header.
  if (version >= 11 && !exchange.keep_alive) return "close";
  if (version < 11 && exchange.keep_alive) return "keep-alive";
  return {};
}

void stamp_response(Exchange& exchange, http::response_header<>& head) {
  head.version(exchange.head().version());
  // A Date the handler set already is kept.
  if (head.find(http::field::date) == head.end()) head.set(http::field::date, http_date());
  if (const auto connection = decide_keep_alive(exchange); !connection.empty())
    head.set(http::field::connection, connection);
}

boost::asio::awaitable<Disposition> send_response(Exchange& exchange,
                                                  http::response<http::string_body> response,
                                                  bool head_only) {
  // Stamping comes first because prepare_payload chooses its framing from the version that
  // stamp_response sets.
  stamp_response(exchange, response.base());
  response.prepare_payload();
  http::response_serializer<http::string_body> serializer{response};
  // With head_only the Content-Length from prepare_payload still states the body's length, but
  // only the head is written.
  const auto [ec, written] =
      head_only ? co_await http::async_write_header(exchange.stream, serializer,
                                                    boost::asio::as_tuple(boost::asio::use_awaitable))
                : co_await http::async_write(exchange.stream, serializer,
                                             boost::asio::as_tuple(boost::asio::use_awaitable));
  // A failed write closes the connection. Otherwise the caller still checks exchange.keep_alive.
  co_return ec ? Disposition::close : Disposition::keep_alive;
}

http::response<http::string_body> status_response(http::status status) {
  http::response<http::string_body> response{status, 11};
  return response;
}

std::string_view target_path_and_query(std::string_view target) {
  // Absolute form: skip "scheme://authority".
  if (const auto scheme_end = target.find("://");
      scheme_end != std::string_view::npos && !target.starts_with('/')) {
    const auto path_start = target.find_first_of("/?", scheme_end + 3);
    target = path_start == std::string_view::npos ? std::string_view{} : target.substr(path_start);
  }
  return target.empty() ? std::string_view{"/"} : target;
}

std::string_view target_path(std::string_view target) {
  auto path = target_path_and_query(target);
  // For example, "/a?b" gives "/a", and "?x" gives empty, which becomes "/".
  path = path.substr(0, path.find('?'));
  return path.empty() ? std::string_view{"/"} : path;
}

} // namespace duskhaven::gateway
