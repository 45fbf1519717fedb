#pragma once
// The host parser of URL parsing: bracketed IPv6, opaque hosts of non-special URLs, and domains
// (lower-cased; an address when the last label is a number).
#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::url {

// Returns the serialised host: "[v6]", dotted IPv4, a lower-case domain or an opaque host.
// Domains must be ASCII after percent-decoding: no international domain names.
std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque);

} // namespace duskhaven::url
