#include "gateway/response_parser.hpp"

#include <cstdint>
#include <limits>

namespace duskhaven::gateway {

void ResponseParser::on_field_impl(http::field name, boost::beast::string_view name_string,
                                   boost::beast::string_view value, boost::beast::error_code& ec) {
  // The container counts each field's length in 16 bits, with two bytes of its own.
  constexpr std::size_t largest = std::numeric_limits<std::uint16_t>::max() - 2;
  if (name_string.size() > largest || value.size() > largest) {
    ec = http::error::header_limit;
    return;
  }
  get().insert(name, name_string, value);
}

} // namespace duskhaven::gateway
