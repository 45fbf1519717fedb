#include "shell/main_window.hpp"

namespace duskhaven::shell {

void handle_main_window_event(platform::ShellHandle& shell, platform::Window& window,
                              const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::close_requested:
      // The window lives on until the loop ends, so that the exit steps still find it.
      event.close->cancel();
      if (shell.tray_icon_shown())
        (void)window.hide();
      else
        exit_app(shell);
      break;
    case Kind::resized:
      // Minimizing reports a resize; only a minimized window is hidden, and only when a tray
      // icon can bring it back (otherwise it stays minimized where the desktop shows it).
      if (!shell.tray_icon_shown()) break;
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

void exit_app(platform::ShellHandle& shell) { shell.exit(0); }

} // namespace duskhaven::shell
