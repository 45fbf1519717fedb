/*
 * Checks the window-state pieces directly, without the plug-in. rect_touches_monitor decides
 * whether a saved rectangle lies on a monitor. window_state_created_hook restores a record onto a
 * MemoryWindow, makes sure a record exists, and then tracks moves, resizes and close requests into
 * it. The fixture creates main at 1200x950 and moves it to 40,30, a position a restored one can be
 * told apart from. It also keeps the shared WindowStateStore whose cache and restore_lock the hook
 * uses. Tests drive the window by calls, emitted events and forced failures, then read the call
 * log and the record.
 */
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "platform/memory/memory_window.hpp"
#include "platform/window_state/restore_window.hpp"
#include "platform/window_state/window_tracking.hpp"
#include "platform/window_state_plugin.hpp"
#include "url/url.hpp"

namespace duskhaven::platform::window_state {
namespace {

using memory::MemoryWindow;
using Calls = std::vector<std::string>;

// The rectangle touches the monitor when any of its corners lies inside, with the right and bottom
// edges excluded. At -80 with width 2000 the right corner is at 1920, outside, while width 1999
// puts it at 1919, inside. INT_MAX + 1 wraps to INT_MIN, the monitor's left edge.
TEST(RectTouchesMonitorTest, OneCornerInsideWithExclusiveRightAndBottomEdges) {
  const Monitor screen{{0, 0}, {1920, 1080}};
  struct Case {
    Monitor monitor;
    std::int32_t x, y;
    std::uint32_t width, height;
    bool touches;
  } cases[] = {
      {screen, 100, 100, 800, 600, true},
      {screen, -900, -600, 1000, 700, true},     // only the bottom-right corner is inside
      {screen, 1920, 0, 100, 100, false},        // left edge on the monitor's right edge
      {screen, 0, 1080, 100, 100, false},        // top edge on the monitor's bottom edge
      {screen, -80, -80, 2000, 1160, false},     // covers the monitor, corners all outside
      {screen, -80, -80, 1999, 1159, true},
      {screen, 5000, 5000, 800, 600, false},
      {{{-1920, 0}, {1920, 1080}}, -100, 10, 50, 50, true},
      {{{INT_MIN, 0}, {100, 100}}, INT_MAX, 0, 1, 1, true},  // x + width wraps at 32 bits
  };
  for (const auto& c : cases)
    EXPECT_EQ(rect_touches_monitor(c.monitor, c.x, c.y, c.width, c.height), c.touches)
        << c.x << "," << c.y << " " << c.width << "x" << c.height;
}

WindowDescription main_window() {
  WindowDescription description;
  description.label = "main";
  description.url = *url::parse("http://127.0.0.1:43817/");
  description.inner_size = {1200, 950};
  return description;
}

class WindowStateTest : public testing::Test {
 protected:
  WindowStateTest() : window_(main_window(), {}) {
    window_.set_outer_position({40, 30});
  }

  // What window creation runs: restore, make sure of a record, track.
  void create(std::optional<WindowSnapshot> record) {
    // The record is placed in the cache before the hook runs, as if loaded from the file. With
    // nullopt the cache keeps whatever store_ already holds.
    if (record) store_->cache["main"] = *record;
    window_state_created_hook(window_, store_, ALL_STATE_KINDS);
  }
  Calls calls_after_creation() const {
    return {window_.calls().begin() + 1, window_.calls().end()};  // less the fixture's own move
  }
  // at throws if the hook left no main record, so a missing record shows up as a test error.
  WindowSnapshot& record() { return store_->cache.at("main"); }

  MemoryWindow window_;
  std::shared_ptr<WindowStateStore> store_ = std::make_shared<WindowStateStore>();
};

TEST_F(WindowStateTest, WithoutARecordTheWindowIsRecordedShownAndFocused) {
  // A missing record and a default WindowSnapshot are handled the same way. The hook records the
  // window as it is: 1200x950 at 40,30, and not visible, since it was hidden just before. Then it
  // shows and focuses the window.
  for (auto remembered : {std::optional<WindowSnapshot>{}, std::optional(WindowSnapshot{})}) {
    SCOPED_TRACE(remembered ? "default record" : "no record");
    // Each pass gets a fresh store, so the first pass's record does not count as remembered in the
    // second.
    store_ = std::make_shared<WindowStateStore>();
    window_.hide();
    const auto before = window_.calls().size();
    create(remembered);
    EXPECT_EQ(Calls(window_.calls().begin() + before, window_.calls().end()), (Calls{"show", "set_focus"}));
    EXPECT_EQ(record(), (WindowSnapshot{.width = 1200, .height = 950, .x = 40, .y = 30, .visible = false}));
    EXPECT_TRUE(window_.is_visible());
    EXPECT_TRUE(window_.focused());
  }
}

// Decorations, position and size are applied before maximize. This places the window at its
// earlier unmaximized position, 200,150, rather than at x and y. set_fullscreen is called even
// though the value is false. Show and focus follow because visible defaults to true. The record
// itself is left unchanged.
TEST_F(WindowStateTest, AMaximizedRecordIsPlacedAtItsEarlierPositionSizedThenMaximized) {
  const WindowSnapshot saved{.width = 1000, .height = 700, .x = 0, .y = 0, .prev_x = 200, .prev_y = 150,
                             .maximized = true, .decorated = false};
  create(saved);
  EXPECT_EQ(calls_after_creation(), (Calls{"set_decorations", "set_outer_position", "set_inner_size",
                                           "maximize", "set_fullscreen", "show", "set_focus"}));
  EXPECT_EQ(*window_.physical_outer_position(), (Position{200, 150}));
  EXPECT_TRUE(*window_.is_maximized());
  EXPECT_FALSE(*window_.is_decorated());
  EXPECT_EQ(record(), saved);
}

// With visible false there is no show and no hide. The window keeps the visibility it had after
// construction and gets no focus.
TEST_F(WindowStateTest, ARecordOfAHiddenWindowNeitherShowsNorHides) {
  create(WindowSnapshot{.width = 1000, .height = 700, .x = 10, .y = 20, .visible = false});
  EXPECT_EQ(calls_after_creation(),
            (Calls{"set_decorations", "set_outer_position", "set_inner_size", "set_fullscreen"}));
  EXPECT_TRUE(window_.is_visible());
  EXPECT_FALSE(window_.focused());
}

// At 5000,5000 the rectangle touches no monitor, so the position is skipped and the window stays
// at 40,30. Size and fullscreen are still applied.
TEST_F(WindowStateTest, AnOffScreenRectangleKeepsThePositionButTakesTheRest) {
  create(WindowSnapshot{.width = 1000, .height = 700, .x = 5000, .y = 5000, .fullscreen = true});
  EXPECT_EQ(*window_.physical_outer_position(), (Position{40, 30}));
  EXPECT_EQ(*window_.physical_inner_size(), (Size{1000, 700}));
  EXPECT_TRUE(*window_.is_fullscreen());
}

// The failing set_inner_size stops the restore before maximize. fail_call("") clears the failure,
// and the move that follows still reaches the record, which shows tracking was installed anyway.
TEST_F(WindowStateTest, TheFirstFailingCallEndsTheRestoreButTheWindowIsStillTracked) {
  window_.fail_call("set_inner_size");
  create(WindowSnapshot{.width = 1000, .height = 700, .x = 10, .y = 20, .maximized = true});
  EXPECT_EQ(calls_after_creation(), (Calls{"set_decorations", "set_outer_position", "set_inner_size"}));
  window_.fail_call("");
  window_.set_outer_position({70, 80});
  EXPECT_EQ(record().x, 70);
}

// The first resize sets width, and the move stores the old position 40,30 as prev. While
// maximized, the move to 0,0 is still recorded with prev 50,60, but resizes no longer change
// width.
TEST_F(WindowStateTest, MovesAreTrackedAlsoWhenMaximizedButResizesAreNot) {
  create(std::nullopt);
  window_.set_inner_size({1000, 800});
  window_.set_outer_position({50, 60});
  EXPECT_EQ(record().width, 1000u);
  EXPECT_EQ((Position{record().prev_x, record().prev_y}), (Position{40, 30}));

  window_.maximize();
  window_.set_outer_position({0, 0});
  EXPECT_EQ(record().width, 1000u);
  EXPECT_EQ((Position{record().x, record().y}), (Position{0, 0}));
  EXPECT_EQ((Position{record().prev_x, record().prev_y}), (Position{50, 60}));
}

// Minimized geometry such as -32000,-32000 and 160x28 is ignored. Events while restore_lock is
// held are dropped too, so only the move after the lock is released changes the record.
TEST_F(WindowStateTest, NothingIsTrackedWhileMinimizedOrWhileARestoreRuns) {
  create(std::nullopt);
  const WindowSnapshot before = record();
  window_.minimize();
  window_.set_outer_position({-32000, -32000});
  window_.set_inner_size({160, 28});
  EXPECT_EQ(record(), before);

  ASSERT_TRUE(window_.unminimize());
  {
    std::lock_guard restoring(store_->restore_lock);
    window_.set_outer_position({300, 400});
    window_.set_inner_size({900, 700});
  }
  EXPECT_EQ(record(), before);
  window_.set_outer_position({300, 400});
  EXPECT_EQ(record().x, 300);
}

// When every query fails, the window counts as neither minimized nor maximized, so the emitted
// events are recorded from their own values: position 5,6 and width 900.
TEST_F(WindowStateTest, AFailingQueryCountsAsNeitherMinimizedNorMaximized) {
  create(std::nullopt);
  window_.minimize();
  window_.fail_operations(true);
  window_.emit({.kind = WindowEvent::Kind::moved, .position = {5, 6}});
  window_.emit({.kind = WindowEvent::Kind::resized, .size = {900, 700}});
  EXPECT_EQ((Position{record().x, record().y}), (Position{5, 6}));
  EXPECT_EQ(record().width, 900u);
}

// The emitted 1x1 resize is replaced by the queried width 1200 on close. The failed position query
// leaves x at the 40 recorded at creation.
TEST_F(WindowStateTest, ACloseRequestRefreshesTheWholeRecord) {
  create(std::nullopt);
  ASSERT_TRUE(window_.set_decorations(false));
  ASSERT_TRUE(window_.set_fullscreen(true));
  window_.fail_call("physical_outer_position");
  window_.emit({.kind = WindowEvent::Kind::resized, .size = {1, 1}});  // not the window's size
  window_.request_close();
  // Flags and size were refreshed; the position query failed and ended the capture.
  EXPECT_FALSE(record().decorated);
  EXPECT_TRUE(record().fullscreen);
  EXPECT_EQ(record().width, 1200u);
  EXPECT_EQ(record().x, 40);
}

} // namespace
} // namespace duskhaven::platform::window_state
