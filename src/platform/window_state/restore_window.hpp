#pragma once
// Applying a remembered state to a window as it is created.
#include <cstdint>
#include <expected>
#include <string>

#include "platform/window.hpp"
#include "platform/window_state/window_state_store.hpp"

namespace duskhaven::platform::window_state {

// Whether a corner of the rectangle lies inside the monitor's full area; right and bottom
// edges are outside. Sums wrap at 32 bits.
bool rect_touches_monitor(const Monitor& monitor, std::int32_t x, std::int32_t y,
                          std::uint32_t width, std::uint32_t height);

// Applies the window's record, or records the window as it is when there is none; then shows
// and focuses it unless the record says it was hidden. Stops at the first failing call.
std::expected<void, std::string> restore_window(Window& window, WindowStateStore& store,
                                                std::uint32_t kinds);

} // namespace duskhaven::platform::window_state
