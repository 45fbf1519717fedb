/*
 * Tests setup_app and the shell's start-up on the in-memory backend. It checks the main window's
 * URL, size, navigation policy and its handler for undisplayable URLs, along with the tray icon's
 * menu and image. It covers how start-up fails when the gateway, the tray image, the window or the
 * tray fails. A RecordingPlugin logs plug-in calls into one shared vector, which fixes the order
 * of initialisation, setup, window creation and run events, and the order of the page scripts
 * injected into the window.
 */
#include <gtest/gtest.h>

#include <array>

#include "platform/page_scripts.hpp"
#include "shell/page_scripts.hpp"
#include "shell/tray_handlers.hpp"
#include "shell_fixture.hpp"

namespace duskhaven::shell {
namespace {

using testing_support::MemoryShell;

TEST(SetupApp, OpensTheMainWindowOnTheGatewayAndTheTrayIcon) {
  MemoryShell shell;
  // Here setup_app is called directly, with a gateway that always answers this base URL. The
  // window's URL gains a trailing slash, as the next checks expect.
  ASSERT_TRUE(setup_app(*shell.app, testing_support::gateway_at("http://127.0.0.1:43817")));

  auto window = shell.backend->window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->url(), "http://127.0.0.1:43817/");
  EXPECT_EQ(window->title(), "Duskhaven");
  EXPECT_EQ(window->description().inner_size, (platform::Size{1200, 950}));
  EXPECT_EQ(window->description().min_inner_size, (platform::Size{800, 600}));
  EXPECT_TRUE(window->is_visible());
  // The filter the window may ask before it knows a navigation's frame is the policy's own test.
  const auto& cancels = window->description().handler_cancels;
  ASSERT_TRUE(cancels);
  // A true result means cancel. An outside URL is cancelled, while a path on the gateway origin is
  // let through.
  EXPECT_TRUE(cancels(*url::parse("https://example.com/")));
  EXPECT_FALSE(cancels(*url::parse("http://127.0.0.1:43817/halls")));
  // The navigation handler is the policy.
  EXPECT_FALSE(window->navigate("https://example.com/"));
  EXPECT_TRUE(window->navigate("http://127.0.0.1:43817/halls"));
  EXPECT_EQ(window->url(), "http://127.0.0.1:43817/halls");
  // What the policy lets through but the window cannot show goes to the desktop through the
  // opener, as the policy's external URLs do.
  const auto before = shell.backend->launched().size();
  ASSERT_TRUE(window->description().undisplayable_handler);
  window->description().undisplayable_handler(*url::parse("mailto:someone@example.org"));
  ASSERT_EQ(shell.backend->launched().size(), before + 1);
  EXPECT_EQ(shell.backend->launched().back(), "mailto:someone@example.org");

  auto* tray = shell.backend->tray_icon();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->description.id, "main");
  EXPECT_EQ(tray->description.tooltip, "Duskhaven");
  EXPECT_FALSE(tray->description.menu_on_left_click);
  ASSERT_EQ(tray->description.menu.size(), 2u);
  EXPECT_EQ(tray->description.menu[0].id, "show");
  EXPECT_EQ(tray->description.menu[0].text, "Show Duskhaven");
  EXPECT_EQ(tray->description.menu[1].id, "quit");
  EXPECT_EQ(tray->description.menu[1].text, "Quit Duskhaven");
  EXPECT_EQ(tray->description.image.width, 128);
  EXPECT_EQ(tray->description.image.height, 128);
  // The tray PNG is decoded to straight RGBA at four bytes per pixel: 128 × 128 × 4 = 65536 bytes.
  EXPECT_EQ(tray->description.image.rgba.size(), 128u * 128u * 4u);
}

TEST(SetupApp, ATakenPortEndsStartUpWith101BeforeAnyWindow) {
  bool exit_event = false;
  // The setup hook is handed to MemoryShell, so it runs inside app->run and its failure shows up
  // in run's exit code and on stderr.
  MemoryShell shell({}, [](platform::ShellHandle& app) {
    return setup_app(app, {.start_gateway =
                               [] {
                                 return std::expected<std::string, std::string>(std::unexpected(
                                     "Address already in use (os error 98)"));
                               },
                           .tray_png = tray_icon_png()});
  });
  testing::internal::CaptureStderr();
  const int code = shell.app->run([&](auto&, platform::RunEvent event) {
    exit_event = exit_event || event == platform::RunEvent::exit;
  });
  // The gateway's error text is passed through unchanged after the two prefixes.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Failed to setup app: error encountered during setup hook: Address already in use "
            "(os error 98)\n");
  EXPECT_EQ(code, 101);
  // Failing setup never delivers the exit event to the run callback.
  EXPECT_FALSE(exit_event);
  // The gateway is started before any window or tray is created, so its failure leaves neither
  // behind.
  EXPECT_EQ(shell.backend->window("main"), nullptr);
  EXPECT_EQ(shell.backend->tray_icon(), nullptr);
}

TEST(SetupApp, ABrokenTrayImageFailsAfterTheWindowExists) {
  MemoryShell shell;
  // The test expects these twelve bytes to be refused as a tray image.
  const std::array<unsigned char, 12> broken{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};
  auto inputs = testing_support::gateway_at("http://127.0.0.1:43817");
  inputs.tray_png = broken;
  EXPECT_FALSE(setup_app(*shell.app, inputs));
  // The window is created before the tray image is used, so this failure leaves the window in
  // place and no tray icon.
  EXPECT_NE(shell.backend->window("main"), nullptr);
  EXPECT_EQ(shell.backend->tray_icon(), nullptr);
}

TEST(SetupApp, WindowAndTrayFailuresAreReturned) {
  for (bool window_fails : {true, false}) {
    MemoryShell shell;
    // The two flags are set opposite each other, so each pass fails exactly one step and the error
    // text shows which one it was.
    shell.backend->fail_window = window_fails;
    shell.backend->fail_tray = !window_fails;
    auto done = setup_app(*shell.app, testing_support::gateway_at("http://127.0.0.1:43817"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), window_fails ? "window creation failed" : "tray icon creation failed");
  }
}

// Records what the shell does with a plug-in, into one shared log.
class RecordingPlugin final : public platform::Plugin {
 public:
  // log_ is a reference. The test declares its log vector before the shell, so the vector outlives
  // every plug-in that writes to it.
  RecordingPlugin(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  void initialize(platform::ShellHandle&) override { log_.push_back(name_ + " init"); }
  // The marker comment lets the window's script list show where this plug-in's script landed.
  std::string page_script() const override { return "/* " + name_ + " */"; }
  void on_window_created(platform::Window& window) override {
    log_.push_back(name_ + " window " + window.label());
  }
  void on_run_event(platform::ShellHandle&, platform::RunEvent event) override {
    // Any event other than ready is logged as exit.
    log_.push_back(name_ + (event == platform::RunEvent::ready ? " ready" : " exit"));
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST(StartUp, PluginsInitialiseInOrderAndSeeEventsBeforeTheCallback) {
  std::vector<std::string> log;
  std::vector<std::unique_ptr<platform::Plugin>> plugins;
  plugins.push_back(std::make_unique<RecordingPlugin>("a", log));
  plugins.push_back(std::make_unique<RecordingPlugin>("b", log));
  // MemoryShell puts its UrlOpenerPlugin ahead of these, so the plug-in order is opener, a, b.
  MemoryShell shell(std::move(plugins), [&](platform::ShellHandle& app) {
    log.push_back("setup");
    return setup_app(app, testing_support::gateway_at("http://127.0.0.1:43817"));
  });
  // The choice is queued to run on the loop once running. Choosing "quit" ends the run with 0,
  // after the exit events have been delivered.
  shell.backend->post([&] { shell.backend->tray_icon()->choose("quit"); });
  EXPECT_EQ(shell.app->run([&](auto&, platform::RunEvent event) {
    log.push_back(event == platform::RunEvent::ready ? "callback ready" : "callback exit");
  }), 0);
  // Plug-ins initialise in order before the setup hook. Each plug-in then sees the main window's
  // creation. Ready and exit reach every plug-in before the run callback sees them.
  const std::vector<std::string> expected = {
      "a init", "b init", "setup", "a window main", "b window main", "a ready", "b ready",
      "callback ready", "a exit", "b exit", "callback exit"};
  EXPECT_EQ(log, expected);
  // The bridge script comes first, then the plug-in scripts (the opener's link-click script,
  // then a and b), each in a scope of its own, then the window's own two, unwrapped.
  const auto& scripts = shell.backend->window("main")->scripts();
  const std::vector<std::string> expected_scripts = {
      platform::command_bridge_script(),
      "(function () { " + std::string(platform::OPENER_LINK_CLICK_SCRIPT) + " })();",
      "(function () { /* a */ })();",
      "(function () { /* b */ })();",
      std::string(LAZY_IMAGE_FIX_SCRIPT),
      std::string(NOTIFICATION_SHIM_SCRIPT)};
  EXPECT_EQ(scripts, expected_scripts);
}

} // namespace
} // namespace duskhaven::shell
