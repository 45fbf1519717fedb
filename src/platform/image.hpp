#pragma once
// Decoded raster images handed to windows and tray icons.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace duskhaven::platform {

// Straight (not premultiplied) RGBA, 8 bits per channel, rows without padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes a PNG file held in memory into RGBA pixels.
std::expected<Image, std::string> decode_png(std::span<const unsigned char> png);

} // namespace duskhaven::platform
