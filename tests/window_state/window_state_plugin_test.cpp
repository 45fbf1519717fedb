/*
 * Runs a full Application on the in-memory backend with only WindowStatePlugin, and sets the
 * config folder to a temporary directory. The tests check the snapshot file the plug-in reads at
 * start and writes at exit. run builds the app, whose setup step creates "main" at 1200x950. It
 * posts an optional callback onto the event loop to act on that window and keeps the window's call
 * log once the loop ends. The folder is removed before and after each test, so each one starts
 * with no file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/application.hpp"
#include "platform/memory/memory_backend.hpp"
#include "platform/window_state/snapshot_file.hpp"
#include "platform/window_state_plugin.hpp"
#include "url/url.hpp"

namespace duskhaven::platform {
namespace {

using window_state::WindowSnapshot;

// The shell with only the window-state plug-in, whose setup step creates the window "main".
class WindowStatePluginTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::path(testing::TempDir()) / ("window_state_plugin_test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // run uses the parent of this path as the backend's config folder, so this is where the
  // plug-in's file is expected.
  std::filesystem::path file() const { return folder_ / "com.example.app" / ".window-state.json"; }

  void write_file(const std::string& text) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }

  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Builds the application (which reads the file) and runs it: the setup step creates "main",
  // `while_running` acts on it from the event loop, then the loop exits.
  void run(std::function<void(memory::MemoryWindow&)> while_running = nullptr) {
    auto backend = std::make_unique<memory::MemoryBackend>();
    // loop refers into the backend after ownership moves into app. It is used both from the setup
    // step and after run returns.
    memory::MemoryBackend& loop = *backend;
    loop.config_folder = file().parent_path().string();
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<WindowStatePlugin>());
    Application app(std::move(backend), std::move(plugins), [&](ShellHandle& shell) {
      WindowDescription description;
      description.label = "main";
      description.url = *url::parse("http://127.0.0.1:43817/");
      description.inner_size = {1200, 950};
      auto window = shell.create_window(std::move(description));
      if (!window) return std::expected<void, std::string>(std::unexpected(window.error()));
      // The posted task captures loop and while_running by reference. Both stay alive until
      // app.run returns, so the task runs inside the loop while "main" exists.
      if (while_running) loop.post([&] { while_running(*loop.window("main")); });
      return std::expected<void, std::string>{};
    });
    ASSERT_EQ(app.run([](ShellHandle&, RunEvent) {}), 0);
    // The call log is read after the loop ends, so it holds every call made up to exit.
    main_calls_ = loop.window("main")->calls();
  }

  std::filesystem::path folder_;
  std::vector<std::string> main_calls_;
};

// The expected result of a run with no usable record: one main record with the creation size and
// every other field at its default.
const std::string FIRST_RUN_FILE =
    window_state::render_window_snapshots({{"main", WindowSnapshot{.width = 1200, .height = 950}}});

TEST_F(WindowStatePluginTest, AFirstRunWritesOneMainRecordAtExit) {
  run();
  // With nothing to restore, the window only gets shown and focused, with no placement calls.
  EXPECT_EQ(main_calls_, (std::vector<std::string>{"show", "set_focus"}));
  EXPECT_EQ(read_file(), FIRST_RUN_FILE);
}

TEST_F(WindowStatePluginTest, ABrokenFileIsHandledAsAFirstRunAndReplaced) {
  // A three-value array is not a valid record, so loading fails and the run behaves as a first
  // run.
  write_file(R"({"main": [1, 2, 3]})");
  run();
  EXPECT_EQ(read_file(), FIRST_RUN_FILE);
}

TEST_F(WindowStatePluginTest, TheNextRunRestoresWhatTheLastOneLeftAndKeepsOtherRecords) {
  const WindowSnapshot other{.width = 300, .height = 200, .x = 7, .y = 8};
  write_file(window_state::render_window_snapshots(
      {{"main", {.width = 1000, .height = 700, .x = 10, .y = 20}}, {"other", other}}));
  run([](memory::MemoryWindow& window) {
    EXPECT_EQ(*window.physical_outer_position(), (Position{10, 20}));
    EXPECT_EQ(*window.physical_inner_size(), (Size{1000, 700}));
    // The user moves the window, then hides it to the tray.
    window.set_outer_position({110, 120});
    window.hide();
  });
  // prev_x and prev_y keep 10,20, the position before the move, and hiding sets visible to false.
  // The other record has no window in this run but is written back unchanged.
  auto saved = window_state::load_window_snapshots(file());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, (window_state::WindowSnapshotCache{
                        {"main", {.width = 1000, .height = 700, .x = 110, .y = 120, .prev_x = 10,
                                  .prev_y = 20, .visible = false}},
                        {"other", other}}));
}

} // namespace
} // namespace duskhaven::platform
