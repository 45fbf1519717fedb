/*
 * Decides which bytes each percent-encode set holds, encodes bytes as "%XX", and decodes "%XX"
 * back. Both encoders go through in_encode_set, so a set's contents are defined in one place.
 */
#include "url/percent_encoding.hpp"

namespace duskhaven::url {
namespace {

bool in_any(unsigned char c, std::string_view extra) { return extra.find(static_cast<char>(c)) != std::string_view::npos; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Every byte below 0x20 or above 0x7E is in every set, so each case only lists its extra
  // printable characters.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return in_any(c, " \"<>`");
    case EncodeSet::query: return in_any(c, " \"#<>");
    case EncodeSet::special_query: return in_any(c, " \"#<>'");
    case EncodeSet::path: return in_any(c, " \"#<>?^`{}");
    case EncodeSet::userinfo: return in_any(c, " \"#<>?^`{}/:;=@[\\]|");
  }
  // This is reached only for a value outside the enumerators, and then every byte is encoded.
  return true;
}

void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  // The high nibble comes first, then the low one: byte 0xE9 becomes "%E9".
  static constexpr char digits[] = "0123456789ABCDEF";
  out += '%';
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  out.reserve(input.size());
  for (char c : input) append_percent_encoded(out, static_cast<unsigned char>(c), set);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must exist and be hex, so "%4" at the end or "%zz" is copied as it is. "%2F"
    // becomes '/', and the loop then skips the two digits.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 && hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

} // namespace duskhaven::url
