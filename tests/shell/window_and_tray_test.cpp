/*
 * Tests the main window and tray icon behaviour that setup_app installs, on the in-memory backend.
 * Close requests hide the window, and a minimize hides it while a tray host exists. Only a
 * left-button release on the icon or the exact menu id "show" brings the window back, and "show"
 * runs its steps in order even when they fail. Without a tray host, a minimize only minimizes and
 * a close request quits. If the last host goes away, a hidden window is brought back. In that
 * no-tray case the window-state plug-in saves the window before quitting. The fixture runs
 * setup_app directly, without the event loop, and keeps the window and tray to drive them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/window_state_plugin.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_handlers.hpp"
#include "shell_fixture.hpp"

namespace duskhaven::shell {
namespace {

using platform::ButtonState;
using platform::MouseButton;
using platform::TrayIconEvent;

class WindowAndTrayTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(setup_app(*shell_.app, testing_support::gateway_at("http://127.0.0.1:43817")));
    window_ = shell_.backend->window("main");
    // This is a raw pointer into the backend, valid while shell_ lives.
    tray_ = shell_.backend->tray_icon();
    ASSERT_TRUE(window_ && tray_);
  }

  testing_support::MemoryShell shell_;
  std::shared_ptr<platform::memory::MemoryWindow> window_;
  platform::memory::MemoryTrayIcon* tray_ = nullptr;
};

TEST_F(WindowAndTrayTest, CloseRequestsHideTheWindowAndNeverDestroyIt) {
  // false means the close was not carried out: the window is hidden instead. The last check
  // confirms the very same window object is still registered.
  EXPECT_FALSE(window_->request_close());
  EXPECT_FALSE(window_->is_visible());
  tray_->choose("show");
  EXPECT_TRUE(window_->is_visible());
  EXPECT_FALSE(window_->request_close());
  EXPECT_FALSE(window_->is_visible());
  EXPECT_EQ(shell_.app->get_window("main"), window_);
}

TEST_F(WindowAndTrayTest, OnlyAMinimizeHidesOnResize) {
  // A resize that is not a minimize, and a maximize, both leave the window shown.
  window_->emit({.kind = platform::WindowEvent::Kind::resized, .size = {900, 700}});
  window_->maximize();
  EXPECT_TRUE(window_->is_visible());

  window_->minimize();
  EXPECT_FALSE(window_->is_visible());
  tray_->choose("show");
  EXPECT_TRUE(window_->is_visible());
  // Showing also unminimizes and focuses the window.
  EXPECT_FALSE(*window_->is_minimized());
  EXPECT_TRUE(window_->focused());
}

TEST_F(WindowAndTrayTest, AFailedMinimizedQueryLeavesTheWindowAlone) {
  window_->minimize();
  // The window is now visible yet still reported minimized. The resize handler's minimized query
  // fails while operations fail, and the window must stay shown.
  window_->show();  // back on screen while still reported minimized
  window_->fail_operations(true);
  window_->emit({.kind = platform::WindowEvent::Kind::resized});
  window_->fail_operations(false);
  EXPECT_TRUE(window_->is_visible());
}

TEST_F(WindowAndTrayTest, OnlyTheLeftButtonReleaseOnTheIconShowsTheWindow) {
  struct Case {
    TrayIconEvent::Kind kind;
    MouseButton button;
    ButtonState state;
    bool shows;
  };
  // Only the first row, a left-button release on a plain click, shows the window.
  const Case cases[] = {
      {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::up, true},
      {TrayIconEvent::Kind::click, MouseButton::left, ButtonState::down, false},
      {TrayIconEvent::Kind::click, MouseButton::right, ButtonState::up, false},
      {TrayIconEvent::Kind::click, MouseButton::middle, ButtonState::up, false},
      {TrayIconEvent::Kind::double_click, MouseButton::left, ButtonState::up, false},
      {TrayIconEvent::Kind::enter, MouseButton::left, ButtonState::up, false},
      {TrayIconEvent::Kind::move, MouseButton::left, ButtonState::up, false},
      {TrayIconEvent::Kind::leave, MouseButton::left, ButtonState::up, false},
  };
  for (const auto& c : cases) {
    // Hiding the window before each row means any visibility comes from that row's click alone.
    ASSERT_FALSE(window_->request_close());
    tray_->click({.kind = c.kind, .id = "main", .button = c.button, .state = c.state});
    EXPECT_EQ(window_->is_visible(), c.shows) << static_cast<int>(c.kind) << " "
                                               << static_cast<int>(c.button) << " "
                                               << static_cast<int>(c.state);
  }
}

TEST_F(WindowAndTrayTest, MenuIdsCompareAsExactText) {
  // Case, surrounding spaces, empty and unknown ids all match neither "show" nor "quit".
  for (const char* id : {"Show", "SHOW", "show ", " show", "Quit", "quit ", "", "exit"}) {
    ASSERT_FALSE(window_->request_close());
    tray_->choose(id);
    EXPECT_FALSE(window_->is_visible()) << '"' << id << '"';
    EXPECT_FALSE(shell_.backend->quit_requested()) << '"' << id << '"';
  }
  tray_->choose("show");
  EXPECT_TRUE(window_->is_visible());
}

TEST_F(WindowAndTrayTest, ShowRestoresShowsAndFocusesInOrderEvenWhenStepsFail) {
  window_->minimize();
  window_->fail_operations(true);
  tray_->choose("show");
  // The first "hide" comes from the minimize, since a tray host exists. The show then attempts
  // unminimize, show and set_focus in that order, even though each step fails.
  const std::vector<std::string> expected = {"hide", "unminimize", "show", "set_focus"};
  EXPECT_EQ(window_->calls(), expected);
  window_->fail_operations(false);
}

TEST(ShowMainWindow, DoesNothingWithoutAMainWindow) {
  testing_support::MemoryShell shell;
  show_main_window(*shell.app);
  // The menu event is given only the id "show"; with no main window both calls return without
  // creating one.
  handle_tray_menu_event(*shell.app, {"show"});
  EXPECT_EQ(shell.app->get_window("main"), nullptr);
}

TEST(Quit, EndsTheLoopWithZeroWhileTheWindowIsHidden) {
  testing_support::MemoryShell shell({}, [](platform::ShellHandle& app) {
    return setup_app(app, testing_support::gateway_at("http://127.0.0.1:43817"));
  });
  // Posted tasks run in order. The third never runs because the quit ended the loop first, and the
  // run callback sees only ready and exit.
  shell.backend->post([&] { shell.backend->window("main")->request_close(); });
  shell.backend->post([&] { shell.backend->tray_icon()->choose("quit"); });
  bool after_quit = false;
  shell.backend->post([&] { after_quit = true; });
  std::vector<platform::RunEvent> events;
  EXPECT_EQ(shell.app->run([&](auto&, platform::RunEvent event) { events.push_back(event); }), 0);
  EXPECT_FALSE(after_quit);
  EXPECT_EQ(events, (std::vector{platform::RunEvent::ready, platform::RunEvent::exit}));
}

// The fixture's window exists, but setting the plain field turns off the tray host from here on.
TEST_F(WindowAndTrayTest, WithoutATrayHostMinimizeOnlyMinimizesAndCloseQuits) {
  shell_.backend->tray_host = false;
  window_->minimize();
  EXPECT_TRUE(window_->is_visible());
  EXPECT_TRUE(*window_->is_minimized());
  tray_->choose("show");

  // A host that appears brings the hiding back, and one that goes takes it away again.
  shell_.backend->tray_host = true;
  window_->minimize();
  EXPECT_FALSE(window_->is_visible());
  tray_->choose("show");
  EXPECT_FALSE(window_->request_close());
  EXPECT_FALSE(window_->is_visible());
  EXPECT_FALSE(shell_.backend->quit_requested());
  tray_->choose("show");

  shell_.backend->tray_host = false;
  EXPECT_FALSE(window_->request_close());
  EXPECT_TRUE(window_->is_visible());
  EXPECT_TRUE(shell_.backend->quit_requested());
  // The expected calls trace as follows. The first show gives unminimize, show, set_focus. The
  // minimize with a host gives hide, and the next show gives three more calls. The close with a
  // host gives hide, and the next show gives three more. The final close without a host quits and
  // makes no window call.
  const std::vector<std::string> expected = {"unminimize", "show", "set_focus", "hide",
                                             "unminimize", "show", "set_focus", "hide",
                                             "unminimize", "show", "set_focus"};
  EXPECT_EQ(window_->calls(), expected);
}

TEST_F(WindowAndTrayTest, TheLastTrayHostGoingBringsBackAHiddenWindowOnly) {
  // Visible: left where it is, focus not taken.
  shell_.backend->set_tray_host(false);
  shell_.backend->set_tray_host(true);
  EXPECT_TRUE(window_->calls().empty());

  // Hidden by a minimize, then by a close request: back, unminimized and focused.
  window_->minimize();
  // The window was hidden by the minimize, so losing the host brings it back, unminimized and
  // focused.
  shell_.backend->set_tray_host(false);
  EXPECT_TRUE(window_->is_visible());
  EXPECT_FALSE(*window_->is_minimized());
  EXPECT_TRUE(window_->focused());
  shell_.backend->set_tray_host(true);
  EXPECT_FALSE(window_->request_close());
  shell_.backend->set_tray_host(false);
  EXPECT_TRUE(window_->is_visible());
  const std::vector<std::string> expected = {"hide", "unminimize", "show", "set_focus",
                                             "hide", "unminimize", "show", "set_focus"};
  // Each host loss after a hide adds unminimize, show and set_focus after that hide.
  EXPECT_EQ(window_->calls(), expected);

  // From then on the no-tray rules apply.
  EXPECT_FALSE(window_->request_close());
  EXPECT_TRUE(shell_.backend->quit_requested());
}

TEST(NoTrayHost, ACloseRequestQuitsWithZeroAndTheWindowStateIsSaved) {
  const auto folder = std::filesystem::path(testing::TempDir()) /
                      ("no_tray_host_test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::vector<std::unique_ptr<platform::Plugin>> plugins;
  plugins.push_back(std::make_unique<platform::WindowStatePlugin>());
  testing_support::MemoryShell shell(std::move(plugins), [](platform::ShellHandle& app) {
    return setup_app(app, testing_support::gateway_at("http://127.0.0.1:43817"));
  });
  shell.backend->config_folder = folder.string();
  shell.backend->tray_host = false;
  // It starts true, so the expectation below passes only if the posted close ran and returned
  // false.
  bool destroyed = true;
  shell.backend->post([&] { destroyed = shell.backend->window("main")->request_close(); });
  bool after_close = false;
  shell.backend->post([&] { after_close = true; });
  std::vector<platform::RunEvent> events;
  EXPECT_EQ(shell.app->run([&](auto&, platform::RunEvent event) { events.push_back(event); }), 0);
  EXPECT_FALSE(destroyed);
  // The close ended the loop, so the task queued after it never ran.
  EXPECT_FALSE(after_close);
  EXPECT_EQ(events, (std::vector{platform::RunEvent::ready, platform::RunEvent::exit}));

  std::stringstream saved;
  saved << std::ifstream(folder / ".window-state.json").rdbuf();
  // The saved state still has the setup width, and it is recorded as visible, because without a
  // tray host the close quits instead of hiding.
  EXPECT_NE(saved.str().find("\"width\": 1200"), std::string::npos) << saved.str();
  EXPECT_NE(saved.str().find("\"visible\": true"), std::string::npos) << saved.str();
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace duskhaven::shell
