/*
 * Test support shared by the shell tests. gateway_at builds SetupInputs whose gateway always
 * succeeds with a given URL, and it pairs that with the real tray PNG. MemoryShell assembles an
 * Application on a MemoryBackend, with its plug-ins and an optional setup hook, and keeps a raw
 * pointer to the backend so tests can drive and inspect it.
 */
#pragma once
// An application on the in-memory backend with the URL opener installed.
#include <memory>
#include <string>
#include <vector>

#include "platform/application.hpp"
#include "platform/memory/memory_backend.hpp"
#include "platform/url_opener_plugin.hpp"
#include "shell/setup_app.hpp"
#include "shell/tray_icon.hpp"

namespace duskhaven::shell::testing_support {

inline SetupInputs gateway_at(std::string base_url) {
  // The URL is captured by value, so the lambda can run after base_url's owner is gone.
  return {.start_gateway = [base_url] { return std::expected<std::string, std::string>(base_url); },
          .tray_png = tray_icon_png()};
}

struct MemoryShell {
  explicit MemoryShell(std::vector<std::unique_ptr<platform::Plugin>> extra = {},
                       platform::SetupHook setup = nullptr) {
    auto owned = std::make_unique<platform::memory::MemoryBackend>();
    // The raw pointer is taken before ownership moves into the Application. It stays valid as long
    // as app does.
    backend = owned.get();
    std::vector<std::unique_ptr<platform::Plugin>> plugins;
    // The opener is always first. The start-up test's expected script order depends on that.
    plugins.push_back(std::make_unique<platform::UrlOpenerPlugin>(true));
    for (auto& plugin : extra) plugins.push_back(std::move(plugin));
    app = std::make_unique<platform::Application>(std::move(owned), std::move(plugins), std::move(setup));
  }

  platform::memory::MemoryBackend* backend;
  std::unique_ptr<platform::Application> app;
};

} // namespace duskhaven::shell::testing_support
