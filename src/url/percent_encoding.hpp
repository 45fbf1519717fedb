#pragma once
// The percent-encode sets of URL parsing and percent-decoding.
#include <string>
#include <string_view>

namespace duskhaven::url {

enum class EncodeSet {
  c0_control,     // C0 controls and every byte above 0x7E (so all UTF-8 sequences)
  fragment,       // c0_control plus space " < > `
  query,          // c0_control plus space " # < >
  special_query,  // query plus '
  path,           // query plus ? ^ ` { }
  userinfo,       // path plus / : ; = @ [ \ ] |
};

bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `c`, as "%XX" (upper-case hex) when it is in `set`. Input is UTF-8, so encoding each
// byte of a code point is the same as encoding the code point.
void append_percent_encoded(std::string& out, unsigned char c, EncodeSet set);
std::string percent_encode(std::string_view input, EncodeSet set);

// Turns every "%XX" with two hex digits into its byte; any other '%' stays as it is.
std::string percent_decode(std::string_view input);

} // namespace duskhaven::url
