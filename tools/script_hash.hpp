#pragma once
// Content-security-policy hash sources.
#include <string>
#include <string_view>

namespace duskhaven::tools {

// "'sha256-" + standard base64 of the SHA-256 digest + "'" (53 characters).
std::string sha256_source(std::string_view bytes);

} // namespace duskhaven::tools
