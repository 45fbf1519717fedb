#pragma once
// URL patterns: each component of a URL matched against a pattern of fixed text, "*" wildcards,
// ":name" segments and "{...}" groups with modifiers, compiled once into regular expressions.
#include <expected>

#include "url/pattern_component.hpp"
#include "url/url.hpp"
#include "url/url_pattern_init.hpp"

namespace duskhaven::url {

class UrlPattern {
public:
  // Missing components become "*"; a protocol's default port becomes "".
  static std::expected<UrlPattern, ParseError> create(const UrlPatternInit& init);

  // True when every component of the URL matches.
  bool test(const Url& url) const;

private:
  UrlPattern() = default;

  PatternComponent protocol_;
  PatternComponent username_;
  PatternComponent password_;
  PatternComponent hostname_;
  PatternComponent port_;
  PatternComponent pathname_;
  PatternComponent search_;
  PatternComponent hash_;
};

} // namespace duskhaven::url
