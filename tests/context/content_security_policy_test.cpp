/*
 * Tests ContentSecurityPolicy in two steps: prepare_page takes a page's script and style hashes
 * and yields a PagePolicy, whose apply_csp_to_page swaps each nonce placeholder in a page for a
 * number and returns the filled page with the policy text. Directives render as "name value"
 * joined by "; ", a directive listed as frozen gets neither nonces nor hashes, and a missing one
 * is added at the end when it gets either.
 */
#include "context/content_security_policy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "duskhaven/build_constants.hpp"

namespace duskhaven::context {
namespace {

// Returns the value of the named directive, found at the policy's start or after "; ", or
// "<absent>" when there is none.
std::string directive(const std::string& policy, const std::string& name) {
  std::smatch match;
  std::regex pattern("(?:^|; )" + name + " ([^;]*)");
  return std::regex_search(policy, match, pattern) ? match[1].str() : "<absent>";
}

const CspHash SCRIPT_A{HashKind::script, "'sha256-AAAA'"};
const CspHash SCRIPT_B{HashKind::script, "'sha256-BBBB'"};
const CspHash STYLE_C{HashKind::style, "'sha256-CCCC'"};

TEST(ContentSecurityPolicy, ConfiguredPolicyRendersInOrder) {
  const std::string voice = build::voice_host;
  auto [page, policy] = ContentSecurityPolicy{}.prepare_page({}).apply_csp_to_page("<p>");
  EXPECT_EQ(page, "<p>");
  // With no hashes and no placeholders the page stays as is and the default directives come out in
  // order, the voice host in connect-src under both https and wss.
  EXPECT_EQ(policy,
            "connect-src 'self' ipc: http://ipc.localhost ws://127.0.0.1:43817 https://" + voice + " wss://" +
                voice +
                "; default-src 'self'; font-src 'self' data:; frame-src https:; img-src 'self' asset: "
                "http://asset.localhost blob: data: https:; media-src 'self' blob: data: https:; script-src "
                "'self'; style-src 'self' 'unsafe-inline'; worker-src 'self' blob:");
}

TEST(ContentSecurityPolicy, HashesFollowSelfOnceInScriptSrcOnly) {
  const CspHash hashes[] = {SCRIPT_A, SCRIPT_B, STYLE_C};
  auto [page, policy] = ContentSecurityPolicy{}.prepare_page(hashes).apply_csp_to_page("<p>");
  // Script hashes follow 'self' in the order given; the style hash is dropped since the default
  // freezes style-src, and with no placeholder in the page no nonce is made.
  EXPECT_EQ(directive(policy, "script-src"), "'self' 'sha256-AAAA' 'sha256-BBBB'");
  EXPECT_EQ(directive(policy, "style-src"), "'self' 'unsafe-inline'");  // frozen
  EXPECT_EQ(policy.find("nonce"), std::string::npos);
}

TEST(ContentSecurityPolicy, EachPlaceholderGetsItsOwnNonce) {
  const std::string page = std::string("<script nonce=\"") + std::string(SCRIPT_NONCE_PLACEHOLDER) + "\"></script>" +
                           "<script nonce=\"" + std::string(SCRIPT_NONCE_PLACEHOLDER) + "\"></script><style nonce=\"" +
                           std::string(STYLE_NONCE_PLACEHOLDER) + "\"></style>";
  const CspHash hashes[] = {SCRIPT_A};
  auto [filled, policy] = ContentSecurityPolicy{}.prepare_page(hashes).apply_csp_to_page(page);

  std::smatch match;
  // Each script placeholder gets a different number, while the style one stays as written because
  // style-src is frozen; in script-src the nonces come before the hash.
  ASSERT_TRUE(std::regex_match(filled, match,
                               std::regex(R"re(<script nonce="(\d+)"></script><script nonce="(\d+)"></script>)re"
                                          R"re(<style nonce="\{\{DUSKHAVEN_STYLE_NONCE\}\}"></style>)re")));
  EXPECT_NE(match[1], match[2]);
  EXPECT_EQ(directive(policy, "script-src"),
            "'self' 'nonce-" + match[1].str() + "' 'nonce-" + match[2].str() + "' 'sha256-AAAA'");
  EXPECT_EQ(directive(policy, "style-src"), "'self' 'unsafe-inline'");
}

TEST(ContentSecurityPolicy, UnfrozenStyleAndMissingDirectives) {
  // Nothing frozen, no script-src configured, style-src without 'self'.
  ContentSecurityPolicy policy({{"default-src", "'none'"}, {"style-src", "'unsafe-inline'   https:"}}, {});
  const CspHash hashes[] = {SCRIPT_A, STYLE_C};
  auto [page, text] = policy.prepare_page(hashes).apply_csp_to_page(std::string(STYLE_NONCE_PLACEHOLDER));
  ASSERT_TRUE(std::ranges::all_of(page, [](char c) { return c >= '0' && c <= '9'; })) << page;
  // Neither directive is frozen, so style-src keeps its tokens with blank runs cut to one and
  // gains 'self', the nonce and its hash, and the missing script-src is appended with 'self' and
  // its hash.
  EXPECT_EQ(text, "default-src 'none'; style-src 'unsafe-inline' https: 'self' 'nonce-" + page +
                      "' 'sha256-CCCC'; script-src 'self' 'sha256-AAAA'");
}

// One prepared page policy serves pages with and without nonces of either kind: a directive
// without hashes is touched only when its kind got a nonce, and each nonce lands in its own
// directive even when style-src renders before script-src.
TEST(ContentSecurityPolicy, PreparedPolicyPlacesEachKindsNonces) {
  const PagePolicy prepared =
      ContentSecurityPolicy({{"default-src", "'none'"}, {"style-src", "'unsafe-inline'"}}, {}).prepare_page({});
  const std::string script(SCRIPT_NONCE_PLACEHOLDER);
  const std::string style(STYLE_NONCE_PLACEHOLDER);
  const struct {
    std::string page;
    std::string policy;  // {S} and {T} stand for the script and the style nonce
  } cases[] = {
      {"S:|T:", "default-src 'none'; style-src 'unsafe-inline'"},
      {"S:" + script + "|T:", "default-src 'none'; style-src 'unsafe-inline'; script-src 'self' 'nonce-{S}'"},
      {"S:|T:" + style, "default-src 'none'; style-src 'unsafe-inline' 'self' 'nonce-{T}'"},
      {"S:" + script + "|T:" + style,
       "default-src 'none'; style-src 'unsafe-inline' 'self' 'nonce-{T}'; script-src 'self' 'nonce-{S}'"},
  };
  for (const auto& c : cases) {
    auto [filled, policy] = prepared.apply_csp_to_page(c.page);
    std::smatch nonces;
    // An empty capture means that placeholder was absent, and the expected policies name {S} or
    // {T} only when the page had it.
    ASSERT_TRUE(std::regex_match(filled, nonces, std::regex(R"(S:(\d*)\|T:(\d*))"))) << filled;
    std::string expected = std::regex_replace(c.policy, std::regex(R"(\{S\})"), nonces[1].str());
    expected = std::regex_replace(expected, std::regex(R"(\{T\})"), nonces[2].str());
    EXPECT_EQ(policy, expected) << c.page;
  }
}

TEST(ContentSecurityPolicy, FrozenScriptSrcKeepsPageAndDirective) {
  // Freezing script-src leaves the script placeholder in the page as it is and keeps script-src at
  // its configured 'self', dropping the hash.
  ContentSecurityPolicy policy(CSP_DIRECTIVES, {"script-src", "style-src"});
  const std::string page(SCRIPT_NONCE_PLACEHOLDER);
  const CspHash hashes[] = {SCRIPT_A};
  auto [filled, text] = policy.prepare_page(hashes).apply_csp_to_page(page);
  EXPECT_EQ(filled, page);
  EXPECT_EQ(directive(text, "script-src"), "'self'");
}

} // namespace
} // namespace duskhaven::context
