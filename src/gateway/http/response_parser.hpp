#pragma once
// The parser of the service's responses.
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace duskhaven::gateway {

namespace http = boost::beast::http;

// A field name or value too long for the header container (about 64 KiB each) ends the parse
// like an oversized header section instead of throwing out of the read.
class ResponseParser final : public http::response_parser<http::buffer_body> {
  void on_field_impl(http::field name, boost::beast::string_view name_string, boost::beast::string_view value,
                     boost::beast::error_code& ec) override;
};

} // namespace duskhaven::gateway
