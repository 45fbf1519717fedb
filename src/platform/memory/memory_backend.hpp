#pragma once
// The shell without a display: windows and tray icons in memory, a queue as the event loop.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.hpp"
#include "platform/memory/memory_window.hpp"

namespace duskhaven::platform::memory {

struct MemoryTrayIcon {
  ShellHandle* shell;
  TrayIconDescription description;

  void click(TrayIconEvent event) { description.icon_handler(*shell, event); }
  void choose(const std::string& id) { description.menu_handler(*shell, MenuEvent{id}); }
};

class MemoryBackend final : public Backend {
 public:
  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowDescription& description, const std::vector<std::string>& scripts) override;
  std::expected<void, std::string> create_tray_icon(ShellHandle& shell,
                                                    TrayIconDescription description) override;
  // A tray icon exists and `tray_host` is set.
  bool tray_icon_shown() const override { return !trays_.empty() && tray_host; }
  std::expected<void, std::string> launch_default_handler(const std::string& url) override;
  // Runs `on_ready`, then the posted tasks in order until one asks to quit or none are left.
  void run(std::function<void()> on_ready) override;
  void quit() override { quit_ = true; }
  void set_command_dispatcher(CommandDispatcher dispatcher) override { commands = std::move(dispatcher); }
  // `config_folder`, or an error while it is empty.
  std::expected<std::string, std::string> config_dir() const override;

  // Test controls.
  void post(std::function<void()> task) { tasks_.push_back(std::move(task)); }
  std::shared_ptr<MemoryWindow> window(std::string_view label) const;
  MemoryTrayIcon* tray_icon() { return trays_.empty() ? nullptr : &trays_.back(); }
  const std::vector<std::string>& launched() const { return launched_; }
  bool quit_requested() const { return quit_; }
  CommandDispatcher commands;
  bool fail_launch = false;
  bool fail_window = false;
  bool fail_tray = false;
  // Whether the desktop has a tray host (one may appear or go at any time); `set_tray_host`
  // also tells the icons' host handlers, as a host coming or going does.
  bool tray_host = true;
  void set_tray_host(bool present);
  std::string config_folder;

 private:
  std::vector<std::shared_ptr<MemoryWindow>> windows_;
  std::vector<MemoryTrayIcon> trays_;
  std::vector<std::string> launched_;
  std::deque<std::function<void()>> tasks_;
  bool quit_ = false;
};

} // namespace duskhaven::platform::memory
