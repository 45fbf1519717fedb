#pragma once
// What the tray icon and its menu do.
#include <array>

#include "platform/shell_handle.hpp"

namespace duskhaven::shell {

inline constexpr char TRAY_SHOW_ID[] = "show";
inline constexpr char TRAY_QUIT_ID[] = "quit";

// The tray icon's menu, in this order.
inline const std::array<platform::MenuItem, 2> TrayMenu = {{
    {TRAY_SHOW_ID, "Show Duskhaven"},
    {TRAY_QUIT_ID, "Quit Duskhaven"},
}};

// Only the release of the left button shows the window.
void handle_tray_icon_event(platform::ShellHandle& shell, const platform::TrayIconEvent& event);
// Ids compare as exact text.
void handle_tray_menu_event(platform::ShellHandle& shell, const platform::MenuEvent& event);
// When the last tray host goes, a window hidden in the tray comes back: nothing else could
// bring it back.
void handle_tray_host_change(platform::ShellHandle& shell, bool on_host);

} // namespace duskhaven::shell
