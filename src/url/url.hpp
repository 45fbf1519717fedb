#pragma once
// URL parsing by the rules of the WHATWG URL Standard, for the URLs this program meets:
// the special schemes (http, https, ws, wss, file) and opaque URLs such as mailto: or data:.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace duskhaven::url {

struct Url {
  std::string scheme;                    // lower case, without ':'
  std::string username;                  // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host;       // serialised host: IPv4 dotted decimal, [IPv6], domain in lower case
  std::optional<std::uint16_t> port;     // absent when omitted or equal to the scheme's default
  std::string path;                      // serialised path: "/a/b" for hierarchical URLs, the opaque path otherwise
  std::optional<std::string> query;      // without the leading '?'
  std::optional<std::string> fragment;   // without the leading '#'

  // The URL serializer's output (href).
  std::string href() const;
  // Path and query as they go on a request line: path, then '?' and the query when present.
  std::string path_and_query() const;
};

struct ParseError {
  std::string message;  // e.g. "relative URL without a base", "invalid port number"
};

std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

} // namespace duskhaven::url
