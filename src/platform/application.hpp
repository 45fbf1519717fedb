#pragma once
// The application shell: plug-ins, the setup step, the run loop and its events.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.hpp"
#include "platform/shell_handle.hpp"

namespace duskhaven::platform {

using SetupHook = std::function<std::expected<void, std::string>(ShellHandle&)>;
using RunEventHandler = std::function<void(ShellHandle&, RunEvent)>;

// Exit code of a failed start-up.
inline constexpr int STARTUP_FAILURE_EXIT = 101;

class Application final : public ShellHandle {
 public:
  // Initialises the plug-ins in the order given.
  Application(std::unique_ptr<Backend> backend, std::vector<std::unique_ptr<Plugin>> plugins,
              SetupHook setup, CommandDispatcher commands = nullptr);

  // Serves the event loop until an exit request and answers the exit code. A failing setup
  // step writes its line to standard error and answers 101 without an exit event.
  int run(RunEventHandler on_run_event);

  std::expected<std::shared_ptr<Window>, std::string> create_window(WindowDescription description) override;
  std::shared_ptr<Window> get_window(std::string_view label) const override;
  std::expected<void, std::string> create_tray_icon(TrayIconDescription description) override;
  bool tray_icon_shown() const override;
  Plugin* plugin(std::string_view name) const override;
  using ShellHandle::plugin;
  std::expected<void, std::string> launch_default_handler(const std::string& url) override;
  std::expected<std::string, std::string> config_dir() const override;
  void exit(int code) override;

 private:
  std::unique_ptr<Backend> backend_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  int exit_code_ = 0;
};

using BackendFactory = std::function<std::expected<std::unique_ptr<Backend>, std::string>()>;

class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& commands(CommandDispatcher dispatcher);
  std::expected<std::unique_ptr<Application>, std::string> build(const BackendFactory& make_backend) &&;

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_ = [](ShellHandle&) { return std::expected<void, std::string>{}; };
  CommandDispatcher commands_;
};

} // namespace duskhaven::platform
