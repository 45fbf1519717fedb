/*
 * Restores a window's remembered geometry and state from the store's cache, or records the current
 * state when nothing is remembered. The bits of kinds choose which parts are applied or recorded.
 * Each step stops at the first failing window call and returns its error, so later steps are left
 * undone.
 */
#include "platform/window_state/restore_window.hpp"

#include <algorithm>
#include <array>
#include <climits>

#include "platform/window_state/window_capture.hpp"
#include "platform/window_state_plugin.hpp"

namespace duskhaven::platform::window_state {

namespace {

// Adds in unsigned arithmetic, which wraps modulo 2^32, then converts back: a = 2147483000 and b =
// 1000 give -2147483296 instead of signed overflow.
std::int32_t wrapping_add(std::int32_t a, std::uint32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + b);
}

// Caps a stored length at INT_MAX so it stays positive as an int: 4294967295 becomes 2147483647.
int clamp_length(std::uint32_t length) {
  return static_cast<int>(std::min<std::uint32_t>(length, INT_MAX));
}

std::expected<void, std::string> apply(Window& window, const WindowSnapshot& snapshot,
                                       std::uint32_t kinds) {
  if (kinds & DECORATIONS)
    if (auto done = window.set_decorations(snapshot.decorated); !done) return done;
  if (kinds & POSITION) {
    auto monitors = window.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    // A maximized window goes back to where it was before, then maximizes there.
    const Position target = snapshot.maximized ? Position{snapshot.prev_x, snapshot.prev_y}
                                               : Position{snapshot.x, snapshot.y};
    // The remembered rectangle is tested, not the target. The position is set once for each
    // monitor that rectangle touches, so a record lying off every current monitor leaves the
    // window where it is.
    for (const auto& monitor : *monitors)
      if (rect_touches_monitor(monitor, snapshot.x, snapshot.y, snapshot.width, snapshot.height))
        if (auto done = window.set_outer_position(target); !done) return done;
  }
  if (kinds & SIZE)
    if (auto done = window.set_inner_size({clamp_length(snapshot.width), clamp_length(snapshot.height)});
        !done)
      return done;
  // A record that is not maximized does not unmaximize the window.
  if ((kinds & MAXIMIZED) && snapshot.maximized)
    if (auto done = window.maximize(); !done) return done;
  if (kinds & FULLSCREEN)
    if (auto done = window.set_fullscreen(snapshot.fullscreen); !done) return done;
  return {};
}

// Fills a fresh record from the window's current state.
std::expected<void, std::string> record_window(const Window& window, WindowSnapshot& snapshot,
                                               std::uint32_t kinds) {
  if (kinds & SIZE) {
    auto size = window.physical_inner_size();
    if (!size) return std::unexpected(size.error());
    snapshot.width = static_cast<std::uint32_t>(size->width);
    snapshot.height = static_cast<std::uint32_t>(size->height);
  }
  if (kinds & POSITION) {
    auto position = window.physical_outer_position();
    if (!position) return std::unexpected(position.error());
    snapshot.x = position->x;
    snapshot.y = position->y;
  }
  if (kinds & MAXIMIZED)
    if (auto done = take(window.is_maximized(), snapshot.maximized); !done) return done;
  if (kinds & VISIBLE) snapshot.visible = window.is_visible();
  if (kinds & DECORATIONS)
    if (auto done = take(window.is_decorated(), snapshot.decorated); !done) return done;
  if (kinds & FULLSCREEN)
    if (auto done = take(window.is_fullscreen(), snapshot.fullscreen); !done) return done;
  return {};
}

} // namespace

// Tests only the four corners against half-open bounds. On a 1920 × 1080 monitor at (0, 0), a
// rectangle at (1900, 100) touches it and one at (1920, 100) does not. A rectangle larger than the
// monitor on every side also counts as not touching it.
bool rect_touches_monitor(const Monitor& monitor, std::int32_t x, std::int32_t y,
                          std::uint32_t width, std::uint32_t height) {
  const std::int32_t left = monitor.position.x;
  const std::int32_t top = monitor.position.y;
  const std::int32_t right = wrapping_add(left, static_cast<std::uint32_t>(monitor.size.width));
  const std::int32_t bottom = wrapping_add(top, static_cast<std::uint32_t>(monitor.size.height));
  const std::array<Position, 4> corners = {Position{x, y}, Position{wrapping_add(x, width), y},
                                           Position{x, wrapping_add(y, height)},
                                           Position{wrapping_add(x, width), wrapping_add(y, height)}};
  return std::ranges::any_of(corners, [&](const Position& corner) {
    return corner.x >= left && corner.x < right && corner.y >= top && corner.y < bottom;
  });
}

std::expected<void, std::string> restore_window(Window& window, WindowStateStore& store,
                                                std::uint32_t kinds) {
  // Both locks are held until return, across every window call below.
  std::lock_guard restoring(store.restore_lock);
  std::lock_guard cached(store.cache_lock);

  bool show = true;
  auto found = store.cache.find(window.label());
  // An entry equal to a default snapshot counts as no record, and the current state is recorded
  // over it.
  if (found != store.cache.end() && found->second != WindowSnapshot{}) {
    if (auto done = apply(window, found->second, kinds); !done) return done;
    // Only a restored record can keep the window hidden; a freshly recorded window is shown.
    show = found->second.visible;
  } else {
    WindowSnapshot current;
    if (auto done = record_window(window, current, kinds); !done) return done;
    // The cache changes only after the whole state has been read, so a failed read stores nothing.
    store.cache.insert_or_assign(window.label(), current);
  }
  // A window is never hidden here: a remembered hidden window is just not shown.
  if ((kinds & VISIBLE) && show) {
    // Shows before focusing, and a failed show skips the focus.
    if (auto done = window.show(); !done) return done;
    if (auto done = window.set_focus(); !done) return done;
  }
  return {};
}

} // namespace duskhaven::platform::window_state
