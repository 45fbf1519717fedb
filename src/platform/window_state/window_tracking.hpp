#pragma once
// Following a window's moves, resizes and close requests in memory.
#include <cstdint>
#include <memory>

#include "platform/window.hpp"
#include "platform/window_state/window_state_store.hpp"

namespace duskhaven::platform::window_state {

// Moves and resizes during a restore, or of a minimized window, are not recorded; resizes of a
// maximized window neither. A close request refreshes the whole record.
void track_window_event(const Window& window, WindowStateStore& store, std::uint32_t kinds,
                        const WindowEvent& event);

// Runs inside the creation of every window: restores it (an error is dropped), makes sure it
// has a record, and starts tracking its events.
void window_state_created_hook(Window& window, std::shared_ptr<WindowStateStore> store,
                               std::uint32_t kinds);

} // namespace duskhaven::platform::window_state
