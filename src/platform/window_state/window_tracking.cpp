/*
 * Keeps records current while windows live. The creation hook restores a window, makes sure it has
 * a record, and installs an event handler. That handler updates the record under cache_lock on
 * moves and resizes, and does a full capture on a close request. Whether a restore is running is
 * detected by briefly trying restore_lock, which keeps the documented lock order of restore_lock
 * before cache_lock.
 */
#include "platform/window_state/window_tracking.hpp"

#include <mutex>

#include "platform/window_state/restore_window.hpp"
#include "platform/window_state/window_capture.hpp"
#include "platform/window_state_plugin.hpp"

namespace duskhaven::platform::window_state {

namespace {

// A restore in progress, also on this thread, holds the lock: its own moves are not tracked.
bool restoring(WindowStateStore& store) {
  // A successful try means no restore holds the lock; it is released at once so that it never
  // blocks one.
  if (!store.restore_lock.try_lock()) return true;
  store.restore_lock.unlock();
  return false;
}

} // namespace

void track_window_event(const Window& window, WindowStateStore& store, std::uint32_t kinds,
                        const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::moved: {
      if (!(kinds & POSITION) || restoring(store)) return;
      // A failed query counts as not minimized, so the move is recorded.
      if (window.is_minimized().value_or(false)) return;
      std::lock_guard cached(store.cache_lock);
      // Only an existing record is updated; the creation hook guarantees one for every tracked
      // window.
      if (auto found = store.cache.find(window.label()); found != store.cache.end()) {
        WindowSnapshot& snapshot = found->second;
        // prev_x and prev_y keep exactly one step of history: after moves to 10 and then 40,
        // prev_x is 10 and x is 40.
        snapshot.prev_x = snapshot.x;
        snapshot.prev_y = snapshot.y;
        snapshot.x = event.position.x;
        snapshot.y = event.position.y;
      }
      return;
    }
    case WindowEvent::Kind::resized: {
      if (!(kinds & SIZE) || restoring(store)) return;
      const bool maximized = window.is_maximized().value_or(false);
      const bool minimized = window.is_minimized().value_or(false);
      if (maximized || minimized) return;
      std::lock_guard cached(store.cache_lock);
      if (auto found = store.cache.find(window.label()); found != store.cache.end()) {
        found->second.width = static_cast<std::uint32_t>(event.size.width);
        found->second.height = static_cast<std::uint32_t>(event.size.height);
      }
      return;
    }
    case WindowEvent::Kind::close_requested: {
      std::lock_guard cached(store.cache_lock);
      if (auto found = store.cache.find(window.label()); found != store.cache.end())
        (void)capture_window_state(window, found->second, kinds);
      return;
    }
    default:
      return;
  }
}

// The restore runs before the record is ensured, so it can tell whether the window had a
// remembered record; try_emplace then leaves any existing record untouched.
void window_state_created_hook(Window& window, std::shared_ptr<WindowStateStore> store,
                               std::uint32_t kinds) {
  (void)restore_window(window, *store, kinds);
  {
    std::lock_guard cached(store->cache_lock);
    store->cache.try_emplace(window.label());
  }
  // The handler lives in the window, so the reference to it stays valid.
  window.on_window_event([&window, store = std::move(store), kinds](const WindowEvent& event) {
    track_window_event(window, *store, kinds, event);
  });
}

} // namespace duskhaven::platform::window_state
