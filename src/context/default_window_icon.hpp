#pragma once
// The icon of every window created without one of its own: raw RGBA pixels, compiled in.
#include <cstdint>
#include <span>

namespace duskhaven::context {

struct WindowIcon {
  std::uint32_t width;
  std::uint32_t height;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// 32 x 32, 4096 bytes (icons/32x32.png as raw pixels).
extern const WindowIcon DEFAULT_WINDOW_ICON;

} // namespace duskhaven::context
