#include "gateway/http/request_parser.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <iterator>
#include <string>

#include "gateway/http/exchange.hpp"
#include "gateway/http/header_field_limit.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
using beast::error_code;

RequestParser::RequestParser() {
  header_limit(REQUEST_HEADER_LIMIT);
  body_limit(boost::none);
}

void RequestParser::on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                                  error_code& ec) {
  insert_field_within_limit(get(), name, name_string, value, ec);
}

void RequestParser::on_header_impl(error_code& ec) {
  auto& head = get();
  // The gateway frames a body by its length or by the chunked coding alone: a body in any other
  // coding could be neither forwarded nor skipped, and its bytes would be read as a next request.
  const auto codings = head.equal_range(http::field::transfer_encoding);
  if (codings.first != codings.second &&
      (std::next(codings.first) != codings.second || !beast::iequals(codings.first->value(), "chunked"))) {
    ec = make_error_code(boost::system::errc::not_supported);
    return;
  }
  // The library has refused differing lengths already; equal ones go on as one value.
  if (const auto length = content_length()) {
    const std::string text = std::to_string(*length);
    const auto fields = head.equal_range(http::field::content_length);
    if (std::next(fields.first) != fields.second || fields.first->value() != text)
      head.set(http::field::content_length, text);
  }
  ec = {};
}

std::size_t RequestParser::feed(asio::const_buffer bytes, error_code& ec) {
  const std::size_t used = put(bytes, ec);
  scanned_ = used < scanned_ ? scanned_ - used : 0;
  if (ec != http::error::need_more) return used;
  // A line ends in CR LF only, so an LF without its CR can never become a line end; the parser
  // would wait for one forever.
  const std::string_view waiting(static_cast<const char*>(bytes.data()) + used, bytes.size() - used);
  for (; scanned_ < waiting.size(); ++scanned_) {
    if (waiting[scanned_] == '\n' && (scanned_ == 0 || waiting[scanned_ - 1] != '\r')) {
      ec = http::error::bad_line_ending;
      return used;
    }
  }
  // The head has its limit in the library; the lines of a chunked body have none there.
  if (is_header_done() && waiting.size() >= REQUEST_HEADER_LIMIT) ec = http::error::bad_chunk;
  return used;
}

bool is_request_fault(const error_code& ec) {
  if (ec == boost::system::errc::not_supported) return true;
  return ec.category() == make_error_code(http::error::bad_chunk).category() && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

http::status refusal_status(const error_code& ec) {
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == boost::system::errc::not_supported) return http::status::not_implemented;
  return http::status::bad_request;
}

asio::awaitable<error_code> read_request_some(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                              RequestParser& parser) {
  for (;;) {
    if (buffer.size() != 0) {
      error_code ec;
      buffer.consume(parser.feed(buffer.data(), ec));
      if (ec != http::error::need_more) co_return ec;
    }
    auto [ec, read] =
        co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)), asio::as_tuple(asio::use_awaitable));
    buffer.commit(read);
    if (ec == asio::error::eof) {
      if (!parser.got_some()) co_return http::error::end_of_stream;
      error_code ending;
      parser.put_eof(ending);
      co_return ending;
    }
    if (ec) co_return ec;
  }
}

asio::awaitable<void> refuse_request(beast::tcp_stream& stream, const error_code& fault) {
  http::response<http::string_body> response{refusal_status(fault), 11};
  response.set(http::field::date, http_date());
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
}

} // namespace duskhaven::gateway
