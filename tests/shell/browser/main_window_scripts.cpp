// Prints, as JSON, the document-start scripts the shell gives the main window, in their order,
// and the window property the page scripts expect the command bridge under.
#include <iostream>

#include <nlohmann/json.hpp>

#include "platform/memory/memory_notifier.hpp"
#include "platform/notification_plugin.hpp"
#include "shell_fixture.hpp"

int main() {
  using namespace duskhaven;
  std::vector<std::unique_ptr<platform::Plugin>> plugins;
  plugins.push_back(std::make_unique<platform::NotificationPlugin>(
      std::make_unique<platform::memory::MemoryNotifier>(std::make_shared<std::vector<platform::Toast>>())));
  shell::testing_support::MemoryShell shell(std::move(plugins));
  if (auto done = shell::setup_app(*shell.app, shell::testing_support::gateway_at("http://127.0.0.1:43817"));
      !done) {
    std::cerr << done.error() << '\n';
    return 1;
  }
  std::cout << nlohmann::json{{"bridge_global", platform::COMMAND_BRIDGE_GLOBAL},
                              {"scripts", shell.backend->window("main")->scripts()}}
            << '\n';
}
