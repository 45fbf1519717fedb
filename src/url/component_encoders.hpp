#pragma once
// The canonical forms of URL pattern components: fixed text of a pattern is written the way the
// URL parser writes that component, so that it compares equal with parsed URLs.
#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::url {

std::expected<std::string, ParseError> canonicalize_protocol(std::string_view value);
std::expected<std::string, ParseError> canonicalize_userinfo(std::string_view value);
std::expected<std::string, ParseError> canonicalize_hostname(std::string_view value);
std::expected<std::string, ParseError> canonicalize_port(std::string_view value);
std::expected<std::string, ParseError> canonicalize_pathname(std::string_view value);
std::expected<std::string, ParseError> canonicalize_opaque_pathname(std::string_view value);
std::expected<std::string, ParseError> canonicalize_search(std::string_view value);
std::expected<std::string, ParseError> canonicalize_hash(std::string_view value);

} // namespace duskhaven::url
