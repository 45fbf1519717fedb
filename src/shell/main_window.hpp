#pragma once
// The main window hides instead of closing or minimizing; the tray brings it back.
#include <memory>

#include "platform/shell_handle.hpp"

namespace duskhaven::shell {

inline constexpr char MAIN_WINDOW_LABEL[] = "main";

void handle_main_window_event(platform::Window& window, const platform::WindowEvent& event);

// Restores, shows and focuses the main window; each step is tried even when one before failed.
void show_main_window(platform::ShellHandle& shell);

} // namespace duskhaven::shell
