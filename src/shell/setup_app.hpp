#pragma once
// The one-time setup step: gateway, main window, tray icon.
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "platform/shell_handle.hpp"

namespace duskhaven::shell {

inline constexpr char MAIN_WINDOW_TITLE[] = "Duskhaven";
inline constexpr platform::Size MAIN_WINDOW_SIZE{1200, 950};
inline constexpr platform::Size MAIN_WINDOW_MIN_SIZE{800, 600};
inline constexpr char TRAY_ICON_ID[] = "main";
inline constexpr char TRAY_TOOLTIP[] = "Duskhaven";

struct SetupInputs {
  // Starts the gateway and answers its base URL, blocking until the port is bound.
  std::function<std::expected<std::string, std::string>()> start_gateway;
  std::span<const unsigned char> tray_png;
};

std::expected<void, std::string> setup_app(platform::ShellHandle& shell, const SetupInputs& inputs);

} // namespace duskhaven::shell
