/*
 * Stores each parsed response field only when its name and value fit the header container;
 * otherwise the parse ends with header_limit.
 */
#include "gateway/http/response_parser.hpp"

#include "gateway/http/header_field_limit.hpp"

namespace duskhaven::gateway {

void ResponseParser::on_field_impl(http::field name, boost::beast::string_view name_string,
                                   boost::beast::string_view value, boost::beast::error_code& ec) {
  insert_field_within_limit(get(), name, name_string, value, ec);
}

} // namespace duskhaven::gateway
