#pragma once
// Which bytes a header text may hold.
#include <algorithm>
#include <string_view>

namespace duskhaven::gateway {

// Tab and visible ASCII (32 to 126) only.
inline bool is_visible_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// Tab, visible ASCII and the bytes 128 to 255: what a response header value may carry as it is.
inline bool is_header_value(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126) || c >= 128; });
}

} // namespace duskhaven::gateway
