#pragma once
// The main window hides instead of closing or minimizing while a tray icon can bring it back;
// without one it closes and minimizes as any window does.
#include <memory>

#include "platform/shell_handle.hpp"

namespace duskhaven::shell {

inline constexpr char MAIN_WINDOW_LABEL[] = "main";

void handle_main_window_event(platform::ShellHandle& shell, platform::Window& window,
                              const platform::WindowEvent& event);

// Restores, shows and focuses the main window; each step is tried even when one before failed.
void show_main_window(platform::ShellHandle& shell);

// Ends the program: the run loop exits with 0 and the exit steps (the window-state save) run.
void exit_app(platform::ShellHandle& shell);

} // namespace duskhaven::shell
