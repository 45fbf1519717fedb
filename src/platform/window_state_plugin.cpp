/*
 * Wires the window-state functions into the plug-in hooks: load at initialize, restore and track
 * at each window's creation, and save at the exit run event. Each hook does nothing when the
 * configuration folder is unavailable.
 */
#include "platform/window_state_plugin.hpp"

#include <algorithm>
#include <filesystem>

#include "platform/shell_handle.hpp"
#include "platform/window_state/snapshot_file.hpp"
#include "platform/window_state/window_capture.hpp"
#include "platform/window_state/window_tracking.hpp"

namespace duskhaven::platform {

WindowStatePlugin::WindowStatePlugin(WindowStateSettings settings)
    : settings_(std::move(settings)), store_(std::make_shared<window_state::WindowStateStore>()) {}

WindowStatePlugin::~WindowStatePlugin() = default;

void WindowStatePlugin::initialize(ShellHandle& shell) {
  auto folder = shell.config_dir();
  if (!folder) return;
  auto loaded = window_state::load_window_snapshots(std::filesystem::path(*folder) / settings_.file_name);
  // A load error is dropped, so the cache stays empty.
  if (loaded) store_->cache = std::move(*loaded);
}

void WindowStatePlugin::on_window_created(Window& window) {
  // An excluded window is neither restored, recorded nor tracked.
  if (std::ranges::find(settings_.excluded_windows, window.label()) != settings_.excluded_windows.end())
    return;
  window_state::window_state_created_hook(window, store_, settings_.kinds);
}

void WindowStatePlugin::on_run_event(ShellHandle& shell, RunEvent event) {
  if (event != RunEvent::exit) return;
  auto folder = shell.config_dir();
  if (!folder) return;
  (void)window_state::save_window_snapshots(
      shell, *store_, settings_.kinds, std::filesystem::path(*folder) / settings_.file_name);
}

} // namespace duskhaven::platform
