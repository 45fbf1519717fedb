#pragma once
// IPv4 and IPv6 host addresses: the lenient parsers of URL hosts and their serialisations.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::url {

using Ipv6Address = std::array<std::uint16_t, 8>;

// True when the last dot-separated label (a trailing dot ignored) is a number, decimal or "0x" hex;
// such a host must be a valid IPv4 address.
bool ends_in_number(std::string_view host);

// Accepts one to four parts, each decimal, octal (leading 0) or hex (0x), the last part filling
// the remaining bytes ("127.1" is 127.0.0.1).
std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// The text between the brackets: hex pieces, one "::" compression, an optional dotted IPv4 tail.
std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input);
// Lower-case hex, the first longest run of two or more zero pieces compressed to "::".
std::string serialize_ipv6(const Ipv6Address& address);

} // namespace duskhaven::url
