/*
 * Tests the permission checker and command bridge of a built application context, using the
 * embedded grant and one small hand-written grant. A single context is built once and shared by
 * the tests that call context(). Each case table goes through classify and check, or through the
 * bridge's invoke, and the tests assert the number of matching entries or the exact refusal text.
 * The cases cover which origins, windows, webviews and keys reach the local or remote entries.
 * They also cover a deny entry overriding an allow, dispatch by plugin and command name, and the
 * app plugin's commands answering from the context.
 */
#include <gtest/gtest.h>

#include "context/application_context.hpp"

namespace duskhaven::context {
namespace {

const ApplicationContext& context() {
  // Built on first use with an empty asset table. A build failure throws, failing whichever test
  // first calls context().
  static const ApplicationContext built = [] {
    auto c = build_application_context(EmbeddedAssetTable{});
    if (!c) throw std::runtime_error(c.error());
    return std::move(*c);
  }();
  return built;
}

// The refusal names the full key as passed, for example "Command greet not allowed by ACL".
std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

struct Invocation {
  std::string key;
  std::string window;
  std::string origin;
};

// Keys have the form "plugin:" followed by the plugin name, '|' and the command name.
constexpr const char* notify = "plugin:notification|notify";

TEST(AccessCheck, GatewayPagesProceedWithTheRemoteEntries) {
  const Invocation cases[] = {
      {notify, "main", "http://127.0.0.1:43817"},
      {notify, "main", "http://127.0.0.1:43817/"},
      {notify, "main", "http://127.0.0.1:43817/channels/abc?x=1&y=%20#frag"},
      {notify, "main", "http://127.0.0.1:43817/index.html#"},
      {notify, "main", "HTTP://127.0.0.1:43817/a/../b"},
      {"plugin:opener|open_url", "main", "http://127.0.0.1:43817/"},
      {"plugin:app|name", "main", "http://127.0.0.1:43817/"},
  };
  for (const auto& c : cases) {
    auto origin = InvocationOrigin::classify(c.origin);
    auto entries = context().permission_checker->check(c.key, c.window, c.window, origin);
    ASSERT_TRUE(entries) << c.key << " from " << c.origin << ": " << entries.error();
    // notify matches two remote entries because the notification default set names its permissions
    // twice; the other keys match one.
    EXPECT_EQ(entries->size(), c.key == notify ? 2u : 1u) << c.key << " from " << c.origin;
    for (const GrantEntry* e : *entries) EXPECT_TRUE(e->remote);
  }
}

TEST(AccessCheck, LocalContentMatchesTheLocalEntries) {
  // Both local content origins match only the two local notify entries.
  for (const char* origin : {"ipc://localhost", "asset://localhost"}) {
    auto entries = context().permission_checker->check(notify, "main", "main",
                                                       InvocationOrigin::classify(origin));
    ASSERT_TRUE(entries) << origin;
    ASSERT_EQ(entries->size(), 2u);
    for (const GrantEntry* e : *entries) EXPECT_FALSE(e->remote);
  }
}

TEST(AccessCheck, RefusesOtherOriginsWindowsAndCommands) {
  // Each case changes one thing from an accepted invocation: the host, port, scheme, window name,
  // an ungranted command, or a malformed key. Each of them gets the same refusal, even open_path
  // from local content.
  const Invocation cases[] = {
      {notify, "main", "http://localhost:43817/"},
      {notify, "main", "http://127.0.0.1:43818/"},
      {notify, "main", "http://127.0.0.1/"},
      {notify, "main", "https://127.0.0.1:43817/"},
      {notify, "main", "ws://127.0.0.1:43817/"},
      {notify, "main", "https://frames.example/"},
      {notify, "main", "http://ipc.localhost"},
      {notify, "main", "null"},
      {notify, "main", ""},
      {notify, "Main", "http://127.0.0.1:43817/"},
      {notify, "main2", "http://127.0.0.1:43817/"},
      {notify, "", "http://127.0.0.1:43817/"},
      {"plugin:window-state|save_window_state", "main", "http://127.0.0.1:43817/"},
      {"plugin:window|set_title", "main", "http://127.0.0.1:43817/"},
      {"plugin:opener|open_path", "main", "http://127.0.0.1:43817/"},
      {"plugin:opener|open_path", "main", "ipc://localhost"},
      {"plugin:notification", "main", "http://127.0.0.1:43817/"},
      {"plugin:notification|", "main", "http://127.0.0.1:43817/"},
      {"plugin:notification|notify|x", "main", "http://127.0.0.1:43817/"},
      {"greet", "main", "http://127.0.0.1:43817/"},
  };
  for (const auto& c : cases) {
    auto result = context().bridge->invoke(c.key, c.window, c.window, c.origin, nlohmann::json::object());
    ASSERT_FALSE(result) << c.key << " from " << c.origin << " in " << c.window;
    EXPECT_EQ(result.error(), refusal(c.key)) << c.origin;
  }
}

TEST(AccessCheck, DenyWinsWebviewGlobsMatchAndTheAppCommandFlagHolds) {
  // The deny entry names another context, URL and window, yet plugin:a|both is still refused from
  // local content in main, so here a deny on a key wins over its allow regardless of where the
  // deny applies.
  auto grant = CapabilityGrant::compile(R"({
    "app_command_check": true, "command_scopes": {}, "plugin_scopes": {},
    "allowed": {"plugin:a|both": [{"context": "local", "windows": ["main"]}],
                "plugin:a|view": [{"context": "local", "windows": [], "webviews": ["pane-*"]}],
                "greet": [{"context": "local", "windows": ["main"]}]},
    "denied": {"plugin:a|both": [{"context": "remote", "url": "https://unrelated.example/*", "windows": ["x"]}]}})");
  ASSERT_TRUE(grant) << grant.error();
  PermissionChecker checker(std::move(*grant));
  const auto local = InvocationOrigin::classify("ipc://localhost");
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    bool proceeds;
  };
  // plugin:a|view lists no windows but a webview glob, so it passes only in a webview named like
  // "pane-*". With app_command_check true, the ungranted "hello" is refused while the granted
  // "greet" passes.
  const Case cases[] = {
      {"plugin:a|both", "main", "main", false},
      {"plugin:a|view", "main", "pane-left", true},
      {"plugin:a|view", "main", "main", false},
      {"greet", "main", "main", true},
      {"hello", "main", "main", false},
  };
  for (const auto& c : cases) {
    auto result = checker.check(c.key, c.window, c.webview, local);
    EXPECT_EQ(result.has_value(), c.proceeds) << c.key << " in " << c.webview;
    if (!result) {
      EXPECT_EQ(result.error(), refusal(c.key));
    }
  }
}

TEST(CommandBridge, DispatchesByPluginAndCommandName) {
  // A fresh bridge on the shared checker, with a single handler registered for plugin
  // "notification" and command "notify".
  CommandBridge bridge(context().permission_checker);
  std::size_t seen_entries = 0;
  bridge.register_command("notification", "notify", [&](const nlohmann::json& args, const MatchingEntries& entries) {
    seen_entries = entries.size();
    // Returning the nested title shows that the arguments reach the handler unchanged.
    return std::expected<nlohmann::json, std::string>(args.at("options").at("title"));
  });
  auto answer = bridge.invoke(notify, "main", "main", "http://127.0.0.1:43817/x",
                              {{"options", {{"title", "Hi"}, {"body", "there"}}}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Hi");
  // The handler receives the two entries that matched the check.
  EXPECT_EQ(seen_entries, 2u);

  struct Case {
    std::string_view key;
    const char* window;
    const char* origin;
    const char* error;
  };
  // Each key gets past the check but finds no handler, and the error names only the command part
  // of the key.
  const Case missing[] = {
      // granted, but no plug-in registered the command
      {"plugin:notification|show", "main", "http://127.0.0.1:43817/", "Command show not found"},
      // application-level commands from local content pass unchecked; the program defines none
      {"greet", "other", "ipc://localhost", "Command greet not found"},
      // the internal channel fetch is never checked
      {CHANNEL_FETCH_COMMAND, "other", "https://elsewhere.example/", "Command fetch not found"},
  };
  for (const auto& c : missing) {
    auto result = bridge.invoke(c.key, c.window, c.window, c.origin, nullptr);
    ASSERT_FALSE(result) << c.key;
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(AppCommands, AnswerFromTheContext) {
  // Each app command answers with the matching value from the compiled configuration, and
  // bundle_type answers null.
  const std::pair<const char*, nlohmann::json> cases[] = {
      {"name", "Duskhaven"},
      {"version", "0.4.0"},
      {"identifier", "com.quillmora.varnholt"},
      {"supports_multiple_windows", true},
      {"bundle_type", nullptr},
  };
  for (const auto& [command, expected] : cases) {
    auto answer = context().bridge->invoke(std::string("plugin:app|") + command, "main", "main",
                                                   "http://127.0.0.1:43817/", nlohmann::json::object());
    ASSERT_TRUE(answer) << command << ": " << answer.error();
    EXPECT_EQ(*answer, expected) << command;
  }
  // Only the type of shell_version is checked, since the test does not fix its value.
  auto shell_version = context().bridge->invoke("plugin:app|shell_version", "main", "main",
                                                        "http://127.0.0.1:43817/", nullptr);
  ASSERT_TRUE(shell_version);
  EXPECT_TRUE(shell_version->is_string());
}

} // namespace
} // namespace duskhaven::context
