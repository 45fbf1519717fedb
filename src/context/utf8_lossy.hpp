#pragma once
// Reading arbitrary bytes as UTF-8 text.
#include <string>
#include <string_view>

namespace duskhaven::context {

// The bytes as UTF-8, each maximal invalid sequence replaced by one U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

} // namespace duskhaven::context
