#include "shell/main_window.hpp"

namespace duskhaven::shell {

void handle_main_window_event(platform::Window& window, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::close_requested:
      event.close->cancel();
      (void)window.hide();
      break;
    case Kind::resized:
      // Minimizing reports a resize; only a minimized window is hidden.
      if (auto minimized = window.is_minimized(); minimized && *minimized) (void)window.hide();
      break;
    default:
      break;
  }
}

void show_main_window(platform::ShellHandle& shell) {
  auto window = shell.get_window(MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

} // namespace duskhaven::shell
