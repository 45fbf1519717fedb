/*
 * Holds the special schemes, maps each scheme to its default port, and reads port numbers from
 * digit strings.
 */
#pragma once
// The special schemes, their default ports, and port numbers.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace duskhaven::url {

inline std::optional<std::uint16_t> default_port(std::string_view scheme) {
  // "file" is special but has no default port, so is_special_scheme names it separately.
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

inline constexpr std::array<std::string_view, 6> special_schemes{"ftp", "file", "http", "https", "ws", "wss"};

inline bool is_special_scheme(std::string_view scheme) { return scheme == "file" || default_port(scheme).has_value(); }

// Decimal digits, leading zeros allowed, up to 65535.
inline std::optional<std::uint16_t> parse_port_number(std::string_view digits) {
  // The limit is checked after each digit, so the value never overflows and "65536" fails on its
  // last digit. An empty string gives 0.
  unsigned long number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
    if (number > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(number);
}

} // namespace duskhaven::url
