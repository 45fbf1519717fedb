#pragma once
// A semantic version (major.minor.patch, optional pre-release and build metadata).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace duskhaven::context {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // dot-separated identifiers, empty when absent
  std::string build;        // dot-separated identifiers, empty when absent

  static std::expected<SemanticVersion, std::string> parse(std::string_view text);
  std::string text() const;

  bool operator==(const SemanticVersion&) const = default;
};

} // namespace duskhaven::context
