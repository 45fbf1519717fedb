#pragma once
// File-type detection by leading-byte signatures.
#include <optional>
#include <string_view>

namespace duskhaven::context {

// The media type of the first signature (in a fixed order: executables, certificates, e-books,
// images, video, audio, fonts, documents, archives, then HTML, XML and shell scripts) that
// the bytes match.
std::optional<std::string_view> sniff_content_type(std::string_view bytes);

} // namespace duskhaven::context
