#pragma once
// One component of a URL pattern (protocol, hostname, pathname...): its pattern string parsed into
// parts, compiled once into a regular expression that matches the whole component.
#include <expected>
#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace duskhaven::url {

// Canonicalises a piece of fixed text the way the URL parser would write it in this component.
using ComponentEncoder = std::function<std::expected<std::string, ParseError>(std::string_view)>;

struct ComponentOptions {
  std::string delimiter;  // what a ":name" segment stops at: "/" in paths, "." in host names
  std::string prefix;     // the character a group may take along in front of itself: "/" in paths
};

enum class PartType { fixed_text, segment_wildcard, full_wildcard };
enum class PartModifier { none, optional, zero_or_more, one_or_more };

struct PatternPart {
  PartType type;
  std::string value;  // fixed text, encoded
  PartModifier modifier = PartModifier::none;
  std::string name;
  std::string prefix;
  std::string suffix;
};

std::expected<std::vector<PatternPart>, ParseError> parse_pattern_string(std::string_view input,
                                                                         const ComponentOptions& options,
                                                                         const ComponentEncoder& encode);
std::string pattern_regexp_source(const std::vector<PatternPart>& parts, const ComponentOptions& options);

class PatternComponent {
public:
  static std::expected<PatternComponent, ParseError> compile(std::string_view pattern, const ComponentOptions& options,
                                                             const ComponentEncoder& encode);
  bool matches(const std::string& value) const { return std::regex_match(value, regex_); }
  const std::string& regexp_source() const { return source_; }

private:
  std::string source_;
  std::regex regex_;
};

// True when a compiled protocol pattern matches one of the special schemes; such a pattern's
// pathname is a hierarchical path.
bool matches_special_scheme(const PatternComponent& protocol);

} // namespace duskhaven::url
