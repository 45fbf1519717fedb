/*
 * Parses URL hosts in three ways and returns each in serialised text. Bracketed text is parsed as
 * IPv6. Opaque hosts are checked for forbidden code points and percent-encoded. Domains are
 * percent-decoded, lower-cased and checked against the forbidden domain code points, then reparsed
 * as IPv4 when the last label is numeric.
 */
#include "url/host.hpp"

#include <algorithm>

#include "url/ip_address.hpp"
#include "url/percent_encoding.hpp"

namespace duskhaven::url {
namespace {

// The explicit length of 17 keeps the leading NUL in the view. Built from the literal alone, the
// view would stop at that NUL and be empty.
constexpr std::string_view forbidden_host_code_points{"\0\t\n\r #/:<>?@[\\]^|", 17};

bool is_forbidden_host_code_point(char c) { return forbidden_host_code_points.find(c) != std::string_view::npos; }

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Beyond the host set, domains also forbid every C0 control, '%' and DEL.
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::expected<std::string, ParseError> parse_opaque_host(std::string_view input) {
  if (std::ranges::any_of(input, is_forbidden_host_code_point)) {
    return std::unexpected(ParseError{"forbidden code point in host"});
  }
  return percent_encode(input, EncodeSet::c0_control);
}

// Domain to ASCII for ASCII input, where it amounts to lower-casing.
std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain) {
  std::string ascii;
  ascii.reserve(domain.size());
  for (char c : domain) {
    if (static_cast<unsigned char>(c) > 0x7F) {
      return std::unexpected(ParseError{"international domain names are not supported"});
    }
    // Only A to Z are shifted; every other ASCII byte passes unchanged.
    ascii += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  if (ascii.empty()) return std::unexpected(ParseError{"empty host"});
  return ascii;
}

} // namespace

std::expected<std::string, ParseError> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::unexpected(ParseError{"unclosed IPv6 address"});
    // Only the text between the brackets is parsed; e.g. "[::1]" parses "::1".
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent-decoding comes first, so "%41" is read as "A" and lower-cased to "a". An encoded
  // forbidden character is caught by the check that follows.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (std::ranges::any_of(*ascii, is_forbidden_domain_code_point)) {
    return std::unexpected(ParseError{"forbidden code point in host"});
  }
  if (!ends_in_number(*ascii)) return ascii;
  auto address = parse_ipv4(*ascii);
  if (!address) return std::unexpected(address.error());
  return serialize_ipv4(*address);
}

} // namespace duskhaven::url
