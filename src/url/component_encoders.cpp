/*
 * Canonicalises each fixed URL pattern component in one of two ways. Some components go through
 * the matching percent-encode set. Others run through the full URL parser inside a placeholder
 * URL, and the component the parser produced is read back.
 */
#include "url/component_encoders.hpp"

#include "url/host.hpp"
#include "url/percent_encoding.hpp"
#include "url/schemes.hpp"

namespace duskhaven::url {

std::expected<std::string, ParseError> canonicalize_protocol(std::string_view value) {
  // The value becomes the scheme of a throwaway URL, so the scheme is returned in the form the
  // parser writes it. Text that cannot form a scheme fails the parse.
  auto url = parse(std::string(value) + "://dummy.invalid/");
  if (!url) return std::unexpected(ParseError{"invalid protocol in pattern"});
  return url->scheme;
}

std::expected<std::string, ParseError> canonicalize_userinfo(std::string_view value) {
  return percent_encode(value, EncodeSet::userinfo);
}

std::expected<std::string, ParseError> canonicalize_hostname(std::string_view value) {
  // Parsed as a host of a special URL, never as an opaque host.
  return parse_host(value, false);
}

std::expected<std::string, ParseError> canonicalize_port(std::string_view value) {
  const auto number = parse_port_number(value);
  if (!number) return std::unexpected(ParseError{"invalid port in pattern"});
  // Written back as the decimal digits of the parsed number.
  return std::to_string(*number);
}

std::expected<std::string, ParseError> canonicalize_pathname(std::string_view value) {
  // Parsed as the path of a special URL; '?' and '#' are path characters here, not delimiters.
  const bool leading_slash = value.starts_with('/');
  // Text without a leading slash gets the two-character prefix "/-" so it parses as the
  // continuation of a path; the prefix is stripped afterwards. For example, "a/b" becomes "/-a/b"
  // and then "a/b".
  std::string path = leading_slash ? "" : "/-";
  // Escaping '?' and '#' first keeps the parser from ending the path there; e.g. "a?b" stays in
  // the path as "a%3Fb".
  for (char c : value) path += c == '?' ? "%3F" : c == '#' ? "%23" : std::string(1, c);
  auto url = parse("https://dummy.invalid" + path);
  if (!url) return std::unexpected(ParseError{"invalid path in pattern"});
  if (leading_slash) return url->path;
  // Dot segments in the text may have shortened the path below the two characters added.
  return url->path.size() > 2 ? url->path.substr(2) : std::string{};
}

std::expected<std::string, ParseError> canonicalize_opaque_pathname(std::string_view value) {
  return percent_encode(value, EncodeSet::c0_control);
}

std::expected<std::string, ParseError> canonicalize_search(std::string_view value) {
  return percent_encode(value, EncodeSet::special_query);
}

std::expected<std::string, ParseError> canonicalize_hash(std::string_view value) {
  return percent_encode(value, EncodeSet::fragment);
}

} // namespace duskhaven::url
