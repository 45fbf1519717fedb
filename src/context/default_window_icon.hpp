#pragma once
// The icon of every window created without one of its own: raw RGBA pixels, compiled in.
#include <array>
#include <cstdint>

namespace duskhaven::context {

inline constexpr std::uint32_t DEFAULT_WINDOW_ICON_SIZE = 32;  // width and height

// 32 x 32 pixels, rows top to bottom, 4096 bytes (icons/32x32.png as raw pixels).
extern const std::array<std::uint8_t, DEFAULT_WINDOW_ICON_SIZE * DEFAULT_WINDOW_ICON_SIZE * 4> DEFAULT_WINDOW_ICON;

} // namespace duskhaven::context
