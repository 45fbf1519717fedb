#pragma once
// What differs between the desktop toolkit and the in-memory stand-in used by tests.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_bridge.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace duskhaven::platform {

class ShellHandle;

class Backend {
 public:
  virtual ~Backend() = default;

  // `scripts` is the complete document-start list: the bridge's, the plug-ins', the window's own.
  virtual std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowDescription& description, const std::vector<std::string>& scripts) = 0;
  virtual std::expected<void, std::string> create_tray_icon(ShellHandle& shell,
                                                            TrayIconDescription description) = 0;
  // Whether a tray icon is on a tray host now, so that a hidden window can be brought back.
  virtual bool tray_icon_shown() const = 0;
  virtual std::expected<void, std::string> launch_default_handler(const std::string& url) = 0;
  // Where the pages' command invocations go; set before the first window.
  virtual void set_command_dispatcher(CommandDispatcher dispatcher) = 0;
  // The user's configuration folder joined with the application identifier.
  virtual std::expected<std::string, std::string> config_dir() const = 0;

  // Calls `on_ready` once the loop runs, then serves the loop until `quit`.
  virtual void run(std::function<void()> on_ready) = 0;
  virtual void quit() = 0;
};

} // namespace duskhaven::platform
