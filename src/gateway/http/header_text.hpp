#pragma once
// Which bytes a header text may hold.
#include <cstddef>
#include <string_view>

namespace duskhaven::gateway {

// Whether every byte is allowed. Blocks of 32 bytes are tested without an early exit, so that
// the compiler tests them many at a time: a page's policy header runs to several kilobytes.
template <class Allowed>
bool all_bytes(std::string_view text, Allowed allowed) {
  constexpr std::size_t BLOCK = 32;
  std::size_t at = 0;
  for (; at + BLOCK <= text.size(); at += BLOCK) {
    unsigned char refused = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) refused |= !allowed(static_cast<unsigned char>(text[at + i]));
    if (refused) return false;
  }
  for (; at < text.size(); ++at) {
    if (!allowed(static_cast<unsigned char>(text[at]))) return false;
  }
  return true;
}

// Tab and visible ASCII (32 to 126) only.
inline bool is_visible_ascii(std::string_view text) {
  return all_bytes(text, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); });
}

// Tab, visible ASCII and the bytes 128 to 255: what a response header value may carry as it is.
inline bool is_header_value(std::string_view text) {
  return all_bytes(text, [](unsigned char c) { return c == '\t' || (c >= 32 && c <= 126) || c >= 128; });
}

} // namespace duskhaven::gateway
