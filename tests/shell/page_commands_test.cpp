/*
 * Tests open_url end to end. A real application context supplies the bridge and the opener scope,
 * a MemoryShell supplies the UrlOpenerPlugin on the in-memory backend, and every request goes
 * through command_dispatcher. The table covers scope refusals, argument and JSON errors, and the
 * access check on both origin and window label. Afterwards the backend's launched list must hold
 * exactly the two allowed URLs, in order.
 */
#include <gtest/gtest.h>

#include "context/application_context.hpp"
#include "shell/page_commands.hpp"
#include "shell_fixture.hpp"

namespace duskhaven::shell {
namespace {

// The page's open_url through the dispatcher, the real access check and the opener's scope.
TEST(PageCommands, OpenUrlReachesTheDefaultHandlerWithinTheGrantAndTheScope) {
  auto app_context = context::build_application_context(context::EmbeddedAssetTable{});
  ASSERT_TRUE(app_context) << app_context.error();
  testing_support::MemoryShell shell;
  // The commands are tied to the plug-in the shell installed, so any launch shows up in
  // shell.backend->launched().
  register_opener_commands(*app_context->bridge, app_context->opener_scope,
                           *shell.app->plugin<platform::UrlOpenerPlugin>());
  auto dispatch = command_dispatcher(*app_context->bridge);

  struct Case {
    const char* origin;
    const char* window;
    const char* body;
    const char* answer;  // JSON text, or the error text
    bool ok;
  };
  // The last row keeps the allowed origin but uses the window label "other". It is refused by the
  // access check, so the grant depends on the window as well as the origin. The scope rows fail
  // with "Not allowed", and a "with" program counts as a refusal even for an otherwise allowed
  // URL.
  const Case cases[] = {
      {"http://127.0.0.1:43817", "main", R"({"url":"https://example.com/a?b#c"})", "null", true},
      {"http://127.0.0.1:43817", "main", R"({"url":"mailto:someone@example.com"})", "null", true},
      {"http://127.0.0.1:43817", "main", R"({"url":"file:///etc/passwd"})",
       "Not allowed to open url file:///etc/passwd", false},
      {"http://127.0.0.1:43817", "main", R"({"url":"https://example.com/","with":"firefox"})",
       "Not allowed to open url https://example.com/ with firefox", false},
      {"http://127.0.0.1:43817", "main", R"({})", "invalid args `url` for command `open_url`", false},
      {"http://127.0.0.1:43817", "main", "{not json", "invalid JSON arguments", false},
      {"https://evil.example", "main", R"({"url":"https://example.com/"})",
       "Command plugin:opener|open_url not allowed by ACL", false},
      {"http://127.0.0.1:43817", "other", R"({"url":"https://example.com/"})",
       "Command plugin:opener|open_url not allowed by ACL", false},
  };
  for (const auto& c : cases) {
    auto answer = dispatch({.key = "plugin:opener|open_url", .window_label = c.window,
                            .webview_label = c.window, .origin = c.origin, .body = c.body});
    ASSERT_EQ(answer.has_value(), c.ok) << c.body << " from " << c.origin;
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer) << c.body;
  }
  // Only the first two rows reach the default handler. None of the error rows launches anything.
  const std::vector<std::string> launched = {"https://example.com/a?b#c", "mailto:someone@example.com"};
  EXPECT_EQ(shell.backend->launched(), launched);
}

} // namespace
} // namespace duskhaven::shell
