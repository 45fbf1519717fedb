/*
 * Parses and prints semantic versions. parse strips build metadata after the first '+', then the
 * pre-release after the first '-' of what is left, then reads three dot-separated numbers. text
 * joins the parts back together, so for any accepted text it returns that same text.
 */
#include "context/semantic_version.hpp"

#include <algorithm>
#include <charconv>

namespace duskhaven::context {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// A numeric part: digits only, no leading zero unless it is "0", fits in 64 bits.
std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  // Example: "007" fails the leading-zero rule, while "18446744073709551616", one past the 64-bit
  // range, passes the digit checks and then fails in from_chars.
  if (!is_digits(s)) return std::unexpected("invalid " + std::string(what) + " number");
  if (s.size() > 1 && s[0] == '0') return std::unexpected("leading zero in " + std::string(what) + " number");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size())
    return std::unexpected(std::string(what) + " number out of range");
  return value;
}

// Dot-separated, non-empty identifiers; numeric ones of a pre-release take no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
  while (true) {
    auto dot = s.find('.');
    auto ident = s.substr(0, dot);
    if (ident.empty() || !std::ranges::all_of(ident, is_identifier_char)) return false;
    // Only the pre-release rule refuses an identifier such as "01"; build metadata keeps it, and
    // "0" or "0a" pass under either rule.
    if (numeric_rule && is_digits(ident) && ident.size() > 1 && ident[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

} // namespace

std::expected<SemanticVersion, std::string> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return std::unexpected("invalid build metadata in \"" + std::string(text) + "\"");
    rest = rest.substr(0, plus);
  }
  // The search for '-' starts only after the build part is cut off, so a '-' inside build metadata
  // never reaches the pre-release. Later dashes, as in "1.0.0-alpha-1", stay inside the
  // pre-release.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = rest.substr(dash + 1);
    if (!valid_identifiers(v.pre_release, true)) return std::unexpected("invalid pre-release in \"" + std::string(text) + "\"");
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return std::unexpected("\"" + std::string(text) + "\" is not major.minor.patch");
    auto number = parse_number(rest.substr(0, dot), names[i]);
    if (!number) return std::unexpected(number.error() + " in \"" + std::string(text) + "\"");
    *parts[i] = *number;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

std::string SemanticVersion::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

} // namespace duskhaven::context
