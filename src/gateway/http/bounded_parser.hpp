#pragma once
// What both parsers share: a field-size check, bounded framing lines and the reads that feed them.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>

namespace duskhaven::gateway {

namespace beast = boost::beast;
namespace http = boost::beast::http;

// The longest chunk line (size and extensions) or trailer section a peer may send, and the
// longest head of a page's request: large enough for the service's session cookies.
inline constexpr std::uint32_t FRAMING_LINE_LIMIT = 128 * 1024;

// A parser with a streamed body (buffer_body) that
//  - refuses a field name or value too long for the header container (about 64 KiB each), like
//    an oversized header section, instead of throwing;
//  - through feed(), refuses bytes that can never end the line it waits for, instead of waiting
//    for more: a bare LF (http::error::bad_line_ending), or a chunk line or trailer section past
//    FRAMING_LINE_LIMIT (http::error::bad_chunk). The head has its own limit in the library.
template <bool isRequest>
class BoundedParser : public http::parser<isRequest, http::buffer_body> {
 public:
  // put(), with the checks above. Pass the bytes put() left, plus the new ones, on every call.
  std::size_t feed(boost::asio::const_buffer bytes, beast::error_code& ec);

 protected:
  void on_field_impl(http::field name, beast::string_view name_string, beast::string_view value,
                     beast::error_code& ec) override;

 private:
  std::size_t scanned_ = 0;  // waiting bytes already searched for a bare LF
};

extern template class BoundedParser<true>;
extern template class BoundedParser<false>;

// Feeds the bytes waiting in `buffer` to the parser: true when it waits for more of them, false
// when it has taken some or failed (`ec`).
template <bool isRequest>
bool feed_buffered(beast::flat_buffer& buffer, BoundedParser<isRequest>& parser, beast::error_code& ec) {
  if (buffer.size() == 0) return true;
  buffer.consume(parser.feed(buffer.data(), ec));
  return ec == http::error::need_more;
}

// What a read that ended with `ec` means for the parser: the end of the peer's sending ends the
// message when its framing allows, and is end_of_stream before any byte of it.
template <bool isRequest>
beast::error_code read_ended(BoundedParser<isRequest>& parser, const beast::error_code& ec) {
  if (ec != boost::asio::error::eof) return ec;
  if (!parser.got_some()) return http::error::end_of_stream;
  beast::error_code ending;
  parser.put_eof(ending);
  return ending;
}

// Reads from `stream` until the parser has taken some bytes, as http::async_read_some does, but
// through BoundedParser::feed: the bytes waiting in `buffer` stay below the parser's bounds.
template <class Stream, bool isRequest>
boost::asio::awaitable<beast::error_code> read_bounded_some(Stream& stream, beast::flat_buffer& buffer,
                                                            BoundedParser<isRequest>& parser) {
  for (;;) {
    beast::error_code ec;
    if (!feed_buffered(buffer, parser, ec)) co_return ec;
    auto [read_ec, read] = co_await stream.async_read_some(buffer.prepare(beast::read_size(buffer, 65536)),
                                                           boost::asio::as_tuple(boost::asio::use_awaitable));
    buffer.commit(read);
    if (read_ec) co_return read_ended(parser, read_ec);
  }
}

} // namespace duskhaven::gateway
