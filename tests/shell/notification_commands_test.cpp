/*
 * Tests the notification plug-in's page commands the way the page reaches them: each request goes
 * through the bridge's command dispatcher and its access check into a NotificationPlugin whose
 * notifier is a MemoryNotifier, and that notifier records every toast into a vector the test
 * shares. The fixture builds a fresh application context for each test and registers the commands
 * in SetUp. The invoke helper then prefixes each command with the plug-in key. One test walks a
 * table of bodies and their expected answers, then checks which toasts arrived. Another shows that
 * a request from a different origin is refused before anything is shown, and a third checks
 * toast_identity against executable and build-tree paths.
 */
#include <gtest/gtest.h>

#include "context/application_context.hpp"
#include "platform/memory/memory_notifier.hpp"
#include "shell/notification_commands.hpp"
#include "shell/notification_identity.hpp"
#include "shell/page_commands.hpp"

namespace duskhaven::shell {
namespace {

// This is the default origin for invoke. The only test that passes a different origin expects the
// access check to refuse it.
constexpr char GATEWAY_ORIGIN[] = "http://127.0.0.1:43817";
// The same identifier goes to register_notification_commands and to toast_identity. The first test
// still expects no toast to carry it, because the test program runs from its build tree.
constexpr char IDENTIFIER[] = "com.quillmora.varnholt";

// The page's notification commands through the dispatcher and the real access check.
class NotificationCommands : public testing::Test {
 protected:
  void SetUp() override {
    // build_application_context returns a std::expected, so the fixture stops here with the error
    // text rather than let a test dereference a failed context.
    ASSERT_TRUE(app_context_) << app_context_.error();
    // The fixture object, and with it the context and bridge, is built anew for each test, so
    // every test starts with freshly registered commands.
    register_notification_commands(*app_context_->bridge, plugin_, IDENTIFIER);
  }

  // The request is shaped as the page would send it: the key "plugin:notification|<command>", both
  // labels "main", and the given origin. The answer is the JSON text on success or the error text
  // on failure.
  std::expected<std::string, std::string> invoke(const std::string& command, const std::string& body,
                                                 const std::string& origin = GATEWAY_ORIGIN) {
    return command_dispatcher(*app_context_->bridge)({.key = "plugin:notification|" + command,
                                                      .window_label = "main",
                                                      .webview_label = "main",
                                                      .origin = origin,
                                                      .body = body});
  }

  // A default member initialiser, so every fixture instance builds its own context from an empty
  // EmbeddedAssetTable.
  std::expected<context::ApplicationContext, std::string> app_context_ =
      context::build_application_context(context::EmbeddedAssetTable{});
  // This is held as a shared_ptr so the test can keep reading the toasts after the notifier that
  // writes them has been handed to plugin_.
  std::shared_ptr<std::vector<platform::Toast>> shown_ = std::make_shared<std::vector<platform::Toast>>();
  // Members initialise in declaration order, so shown_ already exists when the notifier is built
  // from it here.
  platform::NotificationPlugin plugin_{std::make_unique<platform::memory::MemoryNotifier>(shown_)};
};

TEST_F(NotificationCommands, AnswerAsTheDesktopDoes) {
  struct Case {
    const char* command;
    const char* body;
    const char* answer;  // JSON text, or the error text
    bool ok;
  };
  // Only the three successful notify rows should produce toasts. The failing rows, including an
  // unknown command that the access check allows, must show nothing.
  const Case cases[] = {
      {"is_permission_granted", "{}", "true", true},
      {"request_permission", "{}", "\"granted\"", true},
      {"notify", R"({"options":{"title":"t","body":"b"}})", "null", true},
      {"notify", R"({"options":{"title":"","body":null}})", "null", true},
      {"notify", R"({"options":{"title":"only"}})", "null", true},
      {"notify", "{}", "invalid args `options` for command `notify`: expected an object", false},
      {"notify", R"({"options":{"body":"b"}})",
       "invalid args `options` for command `notify`: `title` must be text", false},
      {"notify", R"({"options":{"title":"t","body":7}})",
       "invalid args `options` for command `notify`: `body` must be text", false},
      // Granted, but not a command of this plug-in.
      {"get_active", "{}", "Command get_active not found", false},
  };
  for (const auto& c : cases) {
    auto answer = invoke(c.command, c.body);
    // This is an ASSERT rather than an EXPECT, so a wrong success flag stops the test before the
    // next line reads the wrong side of the std::expected.
    ASSERT_EQ(answer.has_value(), c.ok) << c.command << " " << c.body;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << c.command << " " << c.body;
  }
  // Three toasts are expected, one per successful notify row, in call order; no error row added
  // one.
  ASSERT_EQ(shown_->size(), 3u);
  EXPECT_EQ((*shown_)[0].summary, "t");
  EXPECT_EQ((*shown_)[0].body, "b");
  // The row with "title":"" and "body":null gives an empty summary, and a null body reads as empty
  // text.
  EXPECT_EQ((*shown_)[1].summary, "");
  EXPECT_EQ((*shown_)[1].body, "");
  // The row with only a title has no body member, which also comes out as empty text.
  EXPECT_EQ((*shown_)[2].body, "");
  // This test program runs from the build tree: a development build, no identity.
  for (const auto& toast : *shown_) EXPECT_EQ(toast.app_identity, std::nullopt);
}

TEST_F(NotificationCommands, OtherOriginsAreRefusedAndShowNothing) {
  auto answer = invoke("notify", R"({"options":{"title":"t","body":"b"}})", "https://evil.example");
  ASSERT_FALSE(answer);
  // The refusal text names the full dispatcher key, not just the command name.
  EXPECT_EQ(answer.error(), "Command plugin:notification|notify not allowed by ACL");
  // The refusal happens before the plug-in runs, so no toast is recorded.
  EXPECT_TRUE(shown_->empty());
}

TEST(ToastIdentity, OnlyAProgramOutsideItsBuildTreeCarriesTheIdentifier) {
  struct Case {
    const char* executable;
    const char* build_tree;
    bool identified;
  };
  // Each row's expected result follows from path containment rather than raw text prefixes. A
  // trailing slash on the build tree still counts as inside it. "build2" shares the text "build"
  // but is a different directory, so it is identified. "build/../install" leaves the tree, so it
  // is identified too.
  const Case cases[] = {
      {"/usr/local/bin/duskhaven", "/home/dev/duskhaven/build", true},
      {"/home/dev/duskhaven/build/src/shell/duskhaven", "/home/dev/duskhaven/build", false},
      {"/home/dev/duskhaven/build/duskhaven", "/home/dev/duskhaven/build/", false},
      {"/home/dev/duskhaven/build2/duskhaven", "/home/dev/duskhaven/build", true},
      {"/home/dev/duskhaven/build/../install/duskhaven", "/home/dev/duskhaven/build", true},
  };
  for (const auto& c : cases) {
    auto identity = toast_identity(c.executable, c.build_tree, IDENTIFIER);
    EXPECT_EQ(identity, c.identified ? std::optional<std::string>(IDENTIFIER) : std::nullopt)
        << c.executable << " in " << c.build_tree;
  }
}

} // namespace
} // namespace duskhaven::shell
