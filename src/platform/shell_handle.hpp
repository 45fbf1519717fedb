#pragma once
// What the program's code reaches of the running shell.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/plugin.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace duskhaven::platform {

class ShellHandle {
 public:
  virtual ~ShellHandle() = default;

  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(WindowDescription description) = 0;
  // Nothing when no window has that label.
  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  // The shell keeps the icon for as long as it runs.
  virtual std::expected<void, std::string> create_tray_icon(TrayIconDescription description) = 0;
  // Whether a tray icon is on a tray host now; desktops without one have no way back to a
  // hidden window.
  virtual bool tray_icon_shown() const = 0;

  virtual Plugin* plugin(std::string_view name) const = 0;
  template <class P>
  P* plugin() const { return dynamic_cast<P*>(plugin(P::NAME)); }

  // Hands the URL to the desktop's default handler for its scheme.
  virtual std::expected<void, std::string> launch_default_handler(const std::string& url) = 0;
  // The application's configuration folder; an error when it cannot be resolved.
  virtual std::expected<std::string, std::string> config_dir() const = 0;
  // Ends the event loop; the process exits with `code` after the exit event.
  virtual void exit(int code) = 0;
};

} // namespace duskhaven::platform
