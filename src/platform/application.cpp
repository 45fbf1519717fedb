/*
 * Runs the application shell on top of a backend. The constructor hands the command dispatcher to
 * the backend, then initialises the plug-ins. run gives the backend's loop a ready callback. That
 * callback runs setup, then the ready events. Exit events follow when the loop returns, unless
 * setup failed. Window creation assembles the document-start scripts and records each window by
 * label. Builder collects plug-ins, setup and dispatcher, and builds once the backend factory
 * succeeds.
 */
#include "platform/application.hpp"

#include <iostream>

namespace duskhaven::platform {

Application::Application(std::unique_ptr<Backend> backend,
                         std::vector<std::unique_ptr<Plugin>> plugins, SetupHook setup,
                         CommandDispatcher commands)
    : backend_(std::move(backend)), plugins_(std::move(plugins)), setup_(std::move(setup)) {
  // The dispatcher is set before any plug-in initialises, so it is in place before any window can
  // be created.
  backend_->set_command_dispatcher(std::move(commands));
  for (auto& plugin : plugins_) plugin->initialize(*this);
}

int Application::run(RunEventHandler on_run_event) {
  std::optional<std::string> setup_failure;
  backend_->run([&] {
    // On a setup failure the loop is asked to quit from inside the ready callback; the text is
    // reported after backend_->run returns, and neither plug-ins nor the handler see ready or
    // exit.
    if (auto done = setup_(*this); !done) {
      setup_failure = done.error();
      backend_->quit();
      return;
    }
    // Plug-ins hear each event in registration order, before the application's own handler.
    for (auto& plugin : plugins_) plugin->on_run_event(*this, RunEvent::ready);
    on_run_event(*this, RunEvent::ready);
  });
  if (setup_failure) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << *setup_failure
              << std::endl;
    return STARTUP_FAILURE_EXIT;
  }
  for (auto& plugin : plugins_) plugin->on_run_event(*this, RunEvent::exit);
  on_run_event(*this, RunEvent::exit);
  return exit_code_;
}

std::expected<std::shared_ptr<Window>, std::string> Application::create_window(
    WindowDescription description) {
  // Labels are unique: a second window with a used label fails without reaching the backend.
  if (windows_.contains(description.label))
    return std::unexpected("a window labelled \"" + description.label + "\" already exists");
  // The bridge comes first; plug-in scripts each get a function scope of their own; the
  // window's scripts follow as given.
  std::vector<std::string> scripts{command_bridge_script()};
  for (const auto& plugin : plugins_)
    if (auto script = plugin->page_script(); !script.empty())
      scripts.push_back("(function () { " + script + " })();");
  scripts.insert(scripts.end(), description.document_start_scripts.begin(),
                 description.document_start_scripts.end());

  auto window = backend_->create_window(description, scripts);
  // A backend failure is returned as it is, with no window recorded and no plug-in told.
  if (!window) return window;
  windows_.emplace(description.label, *window);
  for (auto& plugin : plugins_) plugin->on_window_created(**window);
  return window;
}

std::shared_ptr<Window> Application::get_window(std::string_view label) const {
  // The transparent comparator lets find take the string_view without building a string.
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::expected<void, std::string> Application::create_tray_icon(TrayIconDescription description) {
  return backend_->create_tray_icon(*this, std::move(description));
}

bool Application::tray_icon_shown() const { return backend_->tray_icon_shown(); }

Plugin* Application::plugin(std::string_view name) const {
  // Linear search; the first plug-in with a matching name wins, and nullptr comes back when none
  // matches.
  for (const auto& plugin : plugins_)
    if (plugin->name() == name) return plugin.get();
  return nullptr;
}

std::expected<void, std::string> Application::launch_default_handler(const std::string& url) {
  return backend_->launch_default_handler(url);
}

std::expected<std::string, std::string> Application::config_dir() const {
  return backend_->config_dir();
}

void Application::exit(int code) {
  // The code is stored before quit so that run answers it once the loop ends.
  exit_code_ = code;
  backend_->quit();
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::commands(CommandDispatcher dispatcher) {
  commands_ = std::move(dispatcher);
  return *this;
}

std::expected<std::unique_ptr<Application>, std::string> Builder::build(
    const BackendFactory& make_backend) && {
  // If the factory fails its text is passed through; otherwise the builder's plug-ins, setup and
  // dispatcher move into the application.
  auto backend = make_backend();
  if (!backend) return std::unexpected(backend.error());
  return std::make_unique<Application>(std::move(*backend), std::move(plugins_), std::move(setup_),
                                       std::move(commands_));
}

} // namespace duskhaven::platform
