/*
 * Scans byte by byte: ASCII bytes are copied directly, and every other lead byte goes to
 * valid_sequence. That function reports either the length of a whole sequence to copy or how many
 * bytes one U+FFFD replaces.
 */
#include "context/utf8_lossy.hpp"

namespace duskhaven::context {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `at`, or 0 with `invalid` set to how many
// bytes form the maximal invalid subpart.
std::size_t valid_sequence(std::string_view in, std::size_t at, std::size_t& invalid) {
  auto lead = static_cast<unsigned char>(in[at]);
  std::size_t trail = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    // Only the first trail byte gets a narrowed range; the loop resets the range to 0x80..0xBF
    // after it.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
  } else {
    invalid = 1;
    return 0;
  }
  std::size_t seen = 0;
  while (seen < trail && at + 1 + seen < in.size()) {
    auto next = static_cast<unsigned char>(in[at + 1 + seen]);
    if (next < lower || next > upper) break;
    lower = 0x80;
    upper = 0xBF;
    ++seen;
  }
  if (seen == trail) return trail + 1;
  // Example: E2 82 followed by a non-trail byte gives seen 1, so both bytes become one U+FFFD. E0
  // 80 fails at its first trail byte, which is below 0xA0, so only E0 is replaced.
  invalid = seen + 1;
  return 0;
}

} // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string text;
  // The reservation is only a lower bound, because each replacement writes three bytes where it
  // may consume just one.
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      text += bytes[at++];
      continue;
    }
    std::size_t invalid = 0;
    if (std::size_t length = valid_sequence(bytes, at, invalid)) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(REPLACEMENT);
      at += invalid;
    }
  }
  return text;
}

} // namespace duskhaven::context
