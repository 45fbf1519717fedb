#pragma once
// The remembered state of one window, and the map of them by window label.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace duskhaven::platform::window_state {

// Lengths and coordinates in physical pixels: the inner size and the frame's outer position.
struct WindowSnapshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  // Where the window was before its latest tracked move.
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowSnapshot&) const = default;
};

// The default record stands for a window with nothing remembered.
using WindowSnapshotCache = std::map<std::string, WindowSnapshot, std::less<>>;

} // namespace duskhaven::platform::window_state
