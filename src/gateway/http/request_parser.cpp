#include "gateway/http/request_parser.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <iterator>
#include <string>

#include "gateway/http/exchange.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
using beast::error_code;

RequestParser::RequestParser() {
  header_limit(FRAMING_LINE_LIMIT);
  body_limit(boost::none);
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

asio::awaitable<void> refuse_request(beast::tcp_stream& stream, const error_code& fault) {
  http::response<http::string_body> response{refusal_status(fault), 11};
  response.set(http::field::date, http_date());
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
}

} // namespace duskhaven::gateway
