/*
 * Copies a live window's state into its record, limited to the kinds bitmask, and writes all
 * records at exit. Capture queries the maximized and minimized flags first, because together they
 * decide whether size and position are taken. Saving holds cache_lock across both the captures and
 * the file write, so tracking handlers wait until the file is done. Records whose window is no
 * longer open are written as last recorded.
 */
#include "platform/window_state/window_capture.hpp"

#include <mutex>

#include "platform/window_state/snapshot_file.hpp"
#include "platform/window_state_plugin.hpp"

namespace duskhaven::platform::window_state {

std::expected<void, std::string> capture_window_state(const Window& window, WindowSnapshot& snapshot,
                                                      std::uint32_t kinds) {
  bool maximized_now = false;
  bool minimized_now = false;
  // The maximized flag is needed both for the MAXIMIZED field and for deciding whether size and
  // position are the window's normal ones, hence the wider mask.
  if (kinds & (SIZE | POSITION | MAXIMIZED))
    if (auto done = take(window.is_maximized(), maximized_now); !done) return done;
  if (kinds & (SIZE | POSITION))
    if (auto done = take(window.is_minimized(), minimized_now); !done) return done;
  if (kinds & MAXIMIZED) snapshot.maximized = maximized_now;
  if (kinds & FULLSCREEN)
    if (auto done = take(window.is_fullscreen(), snapshot.fullscreen); !done) return done;
  if (kinds & DECORATIONS)
    if (auto done = take(window.is_decorated(), snapshot.decorated); !done) return done;
  if (kinds & VISIBLE) snapshot.visible = window.is_visible();

  const bool normal = !maximized_now && !minimized_now;
  if ((kinds & SIZE) && normal) {
    auto size = window.physical_inner_size();
    if (!size) return std::unexpected(size.error());
    // A zero dimension leaves the old size in place: a reported 0x600 keeps the previous width and
    // height.
    if (size->width > 0 && size->height > 0) {
      snapshot.width = static_cast<std::uint32_t>(size->width);
      snapshot.height = static_cast<std::uint32_t>(size->height);
    }
  }
  if ((kinds & POSITION) && normal) {
    auto position = window.physical_outer_position();
    if (!position) return std::unexpected(position.error());
    snapshot.x = position->x;
    snapshot.y = position->y;
  }
  return {};
}

std::expected<void, std::string> save_window_snapshots(const ShellHandle& shell, WindowStateStore& store,
                                                       std::uint32_t kinds,
                                                       const std::filesystem::path& file) {
  std::lock_guard cached(store.cache_lock);
  // A window that get_window cannot find keeps its stored record unchanged.
  for (auto& [label, snapshot] : store.cache)
    if (auto window = shell.get_window(label))
      if (auto done = capture_window_state(*window, snapshot, kinds); !done) return done;
  return write_window_snapshots(file, store.cache);
}

} // namespace duskhaven::platform::window_state
