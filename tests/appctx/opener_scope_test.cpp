/*
 * Checks the opener scope's decisions on URLs to open, first with the embedded grant's plugin
 * scope, then with a hand-written grant whose command scope is attached to an allowed entry.
 * expect_cases runs check_open_url on each case and asserts either success or the exact refusal
 * text. That text adds "with" and the program name when the call names one.
 */
#include <gtest/gtest.h>

#include <optional>

#include "context/opener_scope.hpp"
#include "context/resolved_grant.hpp"

namespace duskhaven::context {
namespace {

struct Case {
  const char* url;
  std::optional<std::string_view> with;
  const char* error;  // nullptr: allowed
};

void expect_cases(const OpenerScope& scope, const MatchingEntries& entries, std::span<const Case> cases) {
  for (const auto& c : cases) {
    auto result = scope.check_open_url(c.url, c.with, entries);
    if (c.error) {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_TRUE(result) << c.url << ": " << result.error();
    }
  }
}

TEST(OpenerScope, AllowsWebMailAndTelephoneUrlsOnly) {
  auto grant = CapabilityGrant::compile(resolved_grant_json());
  ASSERT_TRUE(grant);
  auto scope = OpenerScope::compile(*grant);
  ASSERT_TRUE(scope) << scope.error();
  // Only the lowercase web, mail and telephone schemes pass, and naming a program is refused even
  // for an allowed URL.
  const Case cases[] = {
      {"https://example.com/a?b#c", std::nullopt, nullptr},
      {"http://example.com/", std::nullopt, nullptr},
      {"mailto:someone@example.com", std::nullopt, nullptr},
      {"tel:+15550100", std::nullopt, nullptr},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
      {"HTTPS://example.com/", std::nullopt, "Not allowed to open url HTTPS://example.com/"},
      {"https://example.com/", "firefox", "Not allowed to open url https://example.com/ with firefox"},
  };
  expect_cases(*scope, {}, cases);
}

TEST(OpenerScope, DenyWinsAndCommandScopesOfTheEntriesCount) {
  auto grant = CapabilityGrant::compile(R"({
    "app_command_check": false, "denied": {},
    "allowed": {"plugin:opener|open_url": [{"context": "local", "windows": ["main"], "scope": 0}]},
    "command_scopes": {"0": {"allow": [{"url": "https://*", "app": "firefox"}, {"url": "ftp://*", "app": true}],
                             "deny": [{"url": "https://blocked.example/*"}]}},
    "plugin_scopes": {"opener": {"allow": [{"url": "https://*"}]}}})");
  ASSERT_TRUE(grant) << grant.error();
  auto scope = OpenerScope::compile(*grant);
  ASSERT_TRUE(scope) << scope.error();
  // The matching entries hold the single allowed entry, whose scope 0 points at the command scope,
  // so its allow and deny lists take part in the check.
  const MatchingEntries entries{&grant->allowed.begin()->second[0]};
  // An "app" string admits only that program, while "app": true admits any program.
  const Case cases[] = {
      {"https://a.example/", std::nullopt, nullptr},
      {"https://a.example/", "firefox", nullptr},
      {"https://a.example/", "other", "Not allowed to open url https://a.example/ with other"},
      {"ftp://a.example/", "anything", nullptr},
      // a deny entry without an "app" setting matches only calls that name no program
      {"https://blocked.example/x", std::nullopt, "Not allowed to open url https://blocked.example/x"},
      {"https://blocked.example/x", "firefox", nullptr},
  };
  expect_cases(*scope, entries, cases);
  // Without the entry, only the plug-in scope applies.
  const Case plugin_only[] = {{"ftp://a.example/", "anything", "Not allowed to open url ftp://a.example/ with anything"}};
  expect_cases(*scope, {}, plugin_only);
}

} // namespace
} // namespace duskhaven::context
