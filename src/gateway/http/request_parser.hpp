#pragma once
// The parser of the page's requests, the reads that feed it, and the refusal of a request it
// cannot take.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstdint>

namespace duskhaven::gateway {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// Large enough for the service's session cookies; the request line counts towards it. A chunk
// line or trailer section may not grow past it either.
inline constexpr std::uint32_t REQUEST_HEADER_LIMIT = 128 * 1024;

// The gateway's request parser: the head up to REQUEST_HEADER_LIMIT, the body unbounded
// (proxied uploads stream through). Beyond the library's own checks it refuses
//  - a field name or value too long for the header container (about 64 KiB each), like an
//    oversized header section, instead of throwing;
//  - any transfer coding but a lone "chunked", as not supported (errc::not_supported);
// and leaves a Content-Length list of equal values as one field with that value.
class RequestParser final : public http::request_parser<http::buffer_body> {
 public:
  RequestParser();

  // put(), except that while the parser waits for the end of a line, bytes that can never end
  // it are an error instead of a reason to wait: a bare LF (http::error::bad_line_ending), or a
  // chunk line or trailer section past REQUEST_HEADER_LIMIT (http::error::bad_chunk). Pass
  // the bytes put() left, plus the new ones, on every call.
  std::size_t feed(boost::asio::const_buffer bytes, beast::error_code& ec);

 private:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override;
  void on_header_impl(beast::error_code& ec) override;

  std::size_t scanned_ = 0;  // waiting bytes already searched for a bare LF
};

// Whether a failed read of a request is the request's own fault, to be refused, rather than
// the page's connection ending.
bool is_request_fault(const beast::error_code& ec);

// The answer to such a fault: 431 for an oversized header section, 501 for a transfer coding
// the gateway does not support, 400 for anything else.
http::status refusal_status(const beast::error_code& ec);

// Reads from the page until the parser has taken some bytes, as http::async_read_some does,
// but through RequestParser::feed.
boost::asio::awaitable<beast::error_code> read_request_some(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                            RequestParser& parser);

// Writes the refusal of a request fault; the connection closes after it.
boost::asio::awaitable<void> refuse_request(beast::tcp_stream& stream, const beast::error_code& fault);

} // namespace duskhaven::gateway
