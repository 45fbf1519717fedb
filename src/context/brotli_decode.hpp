#pragma once
// Decompressing one stored brotli stream.
#include <optional>
#include <span>
#include <string>

namespace duskhaven::context {

// The decompressed bytes in a fresh buffer; nothing when the stream is truncated, corrupt or
// followed by stray bytes. A known decompressed length sizes the buffer once.
std::optional<std::string> brotli_decode(std::span<const unsigned char> compressed,
                                         std::size_t size_hint = 0);

} // namespace duskhaven::context
