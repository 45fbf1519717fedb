#pragma once
// The window-state plug-in: remembers the size, place and flags of every window in a file of
// the application's configuration folder, read when the application is built and written once,
// when the run loop exits.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"

namespace duskhaven::platform {

namespace window_state {
struct WindowStateStore;
}

enum StateKind : std::uint32_t {
  SIZE = 1 << 0,
  POSITION = 1 << 1,
  MAXIMIZED = 1 << 2,
  VISIBLE = 1 << 3,
  DECORATIONS = 1 << 4,
  FULLSCREEN = 1 << 5,
  ALL_STATE_KINDS = (1 << 6) - 1,
};

struct WindowStateSettings {
  std::uint32_t kinds = ALL_STATE_KINDS;
  std::string file_name = ".window-state.json";
  std::vector<std::string> excluded_windows;
};

class WindowStatePlugin final : public Plugin {
 public:
  static constexpr std::string_view NAME = "window-state";

  explicit WindowStatePlugin(WindowStateSettings settings = {});
  ~WindowStatePlugin() override;
  std::string_view name() const override { return NAME; }
  const WindowStateSettings& settings() const { return settings_; }

  // Loads the file; a missing or malformed one leaves nothing remembered, silently.
  void initialize(ShellHandle& shell) override;
  void on_window_created(Window& window) override;
  // At the exit event, refreshes the live windows' records and writes the file.
  void on_run_event(ShellHandle& shell, RunEvent event) override;

 private:
  WindowStateSettings settings_;
  std::shared_ptr<window_state::WindowStateStore> store_;
};

} // namespace duskhaven::platform
