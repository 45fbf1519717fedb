#pragma once
// The one field-size check both parsers make before storing a field.
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/fields.hpp>

#include <cstdint>
#include <limits>

namespace duskhaven::gateway {

// Stores a parsed field in `fields`. The container counts each field's length in 16 bits, with
// two bytes of its own, and throws past that: a longer name or value ends the parse like an
// oversized header section instead.
inline void insert_field_within_limit(boost::beast::http::fields& fields, boost::beast::http::field name,
                                      boost::beast::string_view name_string, boost::beast::string_view value,
                                      boost::beast::error_code& ec) {
  constexpr std::size_t largest = std::numeric_limits<std::uint16_t>::max() - 2;
  if (name_string.size() > largest || value.size() > largest) {
    ec = boost::beast::http::error::header_limit;
    return;
  }
  fields.insert(name, name_string, value);
}

} // namespace duskhaven::gateway
