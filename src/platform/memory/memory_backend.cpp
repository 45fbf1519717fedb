/*
 * Implements the display-less backend. Windows and tray icons live in vectors, and posted tasks in
 * a queue stand in for the event loop. Each fail_ flag turns its operation into an error, so tests
 * can drive failure paths.
 */
#include "platform/memory/memory_backend.hpp"

namespace duskhaven::platform::memory {

std::expected<std::shared_ptr<Window>, std::string> MemoryBackend::create_window(
    const WindowDescription& description, const std::vector<std::string>& scripts) {
  // A failing creation stores nothing, so window() cannot find it.
  if (fail_window) return std::unexpected(std::string("window creation failed"));
  windows_.push_back(std::make_shared<MemoryWindow>(description, scripts));
  return windows_.back();
}

void MemoryBackend::set_tray_host(bool present) {
  // Setting the same value again calls no host handler, so only changes are reported.
  if (present == tray_host) return;
  tray_host = present;
  for (auto& tray : trays_)
    if (tray.description.host_handler) tray.description.host_handler(*tray.shell, present);
}

std::expected<void, std::string> MemoryBackend::create_tray_icon(ShellHandle& shell,
                                                                 TrayIconDescription description) {
  if (fail_tray) return std::unexpected(std::string("tray icon creation failed"));
  trays_.push_back({&shell, std::move(description)});
  return {};
}

std::expected<void, std::string> MemoryBackend::launch_default_handler(const std::string& url) {
  // The URL is recorded before the failure check, so a failed launch also appears in launched().
  launched_.push_back(url);
  if (fail_launch) return std::unexpected(std::string("no default handler"));
  return {};
}

void MemoryBackend::run(std::function<void()> on_ready) {
  on_ready();
  // The queue is checked before each task, so tasks posted while running also run; after quit()
  // the rest stay queued.
  while (!quit_ && !tasks_.empty()) {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    task();
  }
}

std::expected<std::string, std::string> MemoryBackend::config_dir() const {
  if (config_folder.empty()) return std::unexpected(std::string("no configuration folder"));
  return config_folder;
}

std::shared_ptr<MemoryWindow> MemoryBackend::window(std::string_view label) const {
  for (const auto& window : windows_)
    if (window->label() == label) return window;
  return nullptr;
}

} // namespace duskhaven::platform::memory
