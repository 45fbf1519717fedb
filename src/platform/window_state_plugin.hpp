#pragma once
// The window-state plug-in: which state kinds it remembers, and in which file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin.hpp"

namespace duskhaven::platform {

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

  explicit WindowStatePlugin(WindowStateSettings settings = {}) : settings_(std::move(settings)) {}
  std::string_view name() const override { return NAME; }
  const WindowStateSettings& settings() const { return settings_; }

 private:
  WindowStateSettings settings_;
};

} // namespace duskhaven::platform
