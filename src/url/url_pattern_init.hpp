#pragma once
// The component texts of a URL pattern, as a constructor string such as "https://*.example/:id"
// spells them. A component the string leaves out is absent; compiling treats it as "*".
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace duskhaven::url {

struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;  // without the leading '?'
  std::optional<std::string> hash;    // without the leading '#'

  bool operator==(const UrlPatternInit&) const = default;
};

// Splits a constructor string into its components. Without a base URL, the string must name a
// protocol.
std::expected<UrlPatternInit, ParseError> parse_constructor_string(std::string_view input);

} // namespace duskhaven::url
