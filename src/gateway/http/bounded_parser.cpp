#include "gateway/http/bounded_parser.hpp"

#include <cstdint>
#include <limits>
#include <string_view>

namespace duskhaven::gateway {

template <bool isRequest>
std::size_t BoundedParser<isRequest>::feed(boost::asio::const_buffer bytes, beast::error_code& ec) {
  const std::size_t used = this->put(bytes, ec);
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
  if (this->is_header_done() && waiting.size() >= FRAMING_LINE_LIMIT) ec = http::error::bad_chunk;
  return used;
}

template <bool isRequest>
void BoundedParser<isRequest>::on_field_impl(http::field name, beast::string_view name_string,
                                             beast::string_view value, beast::error_code& ec) {
  // The container counts each field's length in 16 bits, with two bytes of its own, and throws
  // past that.
  constexpr std::size_t largest = std::numeric_limits<std::uint16_t>::max() - 2;
  if (name_string.size() > largest || value.size() > largest) {
    ec = http::error::header_limit;
    return;
  }
  this->get().insert(name, name_string, value);
}

template class BoundedParser<true>;
template class BoundedParser<false>;

} // namespace duskhaven::gateway
