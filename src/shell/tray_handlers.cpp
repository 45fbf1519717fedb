/*
 * Maps tray icon clicks, tray menu choices and tray host changes to showing the main window or
 * exiting the app.
 */
#include "shell/tray_handlers.hpp"

#include "shell/main_window.hpp"

namespace duskhaven::shell {

void handle_tray_icon_event(platform::ShellHandle& shell, const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::click &&
      event.button == platform::MouseButton::left && event.state == platform::ButtonState::up)
    show_main_window(shell);
}

void handle_tray_menu_event(platform::ShellHandle& shell, const platform::MenuEvent& event) {
  if (event.id == TRAY_SHOW_ID)
    show_main_window(shell);
  else if (event.id == TRAY_QUIT_ID)
    exit_app(shell);
}

void handle_tray_host_change(platform::ShellHandle& shell, bool on_host) {
  // Only the loss of a tray host matters; gaining one changes nothing.
  if (on_host) return;
  auto window = shell.get_window(MAIN_WINDOW_LABEL);
  // A missing main window is left alone, and a visible one needs nothing.
  if (window && !window->is_visible()) show_main_window(shell);
}

} // namespace duskhaven::shell
