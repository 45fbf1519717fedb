#pragma once
// The desktop backend: GTK 3 main loop, WebKitGTK webviews, a StatusNotifierItem or XEmbed tray icon.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/backend.hpp"
#include "platform/image.hpp"

namespace duskhaven::platform::gtk {

struct GtkBackendConfig {
  std::string product_name;
  // Names the webview profile folder under the user's data folder, and the program's class.
  std::string identifier;
  // Given to every window as its icon.
  Image default_window_icon;
  // Where the build wrote this program: running from there, it loads the build tree's modules.
  std::filesystem::path built_program;
};

// Fails when GTK cannot start, e.g. without a display.
std::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkBackendConfig config);

} // namespace duskhaven::platform::gtk
