// The upstream URL: the service origin and the request's path and query, normalised as a URL.
#include <gtest/gtest.h>

#include "gateway/proxy/proxy.hpp"
#include "url/url.hpp"

namespace duskhaven::gateway {
namespace {

TEST(UpstreamTarget, PathAndQueryNormalisedOnTheServiceOrigin) {
  const struct {
    const char* request_target;
    const char* url;
  } cases[] = {
      {"/api/me?x=1&y", "https://service.test/api/me?x=1&y"},
      {"/api/./a/../b", "https://service.test/api/b"},
      {"/api/%2e%2E/x/.%2e/y", "https://service.test/y"},
      {"/api/..", "https://service.test/"},
      {"/api\\x\\..\\y", "https://service.test/api/y"},
      {"/api/a b\"{}<>`^|", "https://service.test/api/a%20b%22%7B%7D%3C%3E%60%5E|"},
      {"/api?q=a b\"<>`{}'", "https://service.test/api?q=a%20b%22%3C%3E`{}%27"},
      {"/api/\xc3\xa9?\xc3\xa9", "https://service.test/api/%C3%A9?%C3%A9"},
      {"/api/%zz?%zz", "https://service.test/api/%zz?%zz"},
      {"/api?", "https://service.test/api?"},
      // Absolute form: only the path and query count; nothing in the target changes the authority.
      {"http://other.test/api/me?x", "https://service.test/api/me?x"},
      {"http://other.test", "https://service.test/"},
      {"//other.test/api", "https://service.test//other.test/api"},
      {"*", "https://service.test/*"},
  };
  for (const auto& c : cases) {
    const auto parsed = url::parse(upstream_target_text("https://service.test", c.request_target));
    ASSERT_TRUE(parsed) << c.request_target;
    EXPECT_EQ(parsed->href(), c.url) << c.request_target;
  }
  EXPECT_EQ(url::parse(upstream_target_text("https://localhost:8443", "/auth/me"))->href(),
            "https://localhost:8443/auth/me");
}

// A path and query taken without a parse must be what the parser gives; the usual ones are.
TEST(UpstreamTarget, UnparsedPathAndQueryIsWhatTheParserGives) {
  const struct {
    const char* path_and_query;
    bool unparsed;
  } cases[] = {
      {"/api/me?x=1&y", true},
      {"/api/chat/general/messages?before=2024-01-01T00%3A00%3A00Z&limit=50", true},
      {"/api/a|b[c]~!$&()*+,;=:@%41%zz/", true},
      {"/api?q={}`^|\\/?", true},
      {"/api?", true},
      {"/", true},
      {"//other.test/api", true},
      {"/api/a.b/c.", true},
      {"/api/./a", false},
      {"/api/..", false},
      {"/api/.well-known", false},
      {"/api/%2e%2E/x", false},
      {"/api/%2Ex", false},
      {"/api\\x", false},
      {"/api/a b", false},
      {"/api/a\"b", false},
      {"/api/a^b", false},
      {"/api/a{b}", false},
      {"/api/a`b", false},
      {"/api/a<b>", false},
      {"/api/me#top", false},
      {"/api?q=#top", false},
      {"/api?q='a'", false},
      {"/api?q=a b", false},
      {"/api?q=\"", false},
      {"/api/\xc3\xa9", false},
      {"/api?\x7f", false},
      {"/api/\t", false},
      {"*", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_normalised_path_and_query(c.path_and_query), c.unparsed) << c.path_and_query;
    const auto parsed = url::parse(upstream_target_text("https://service.test", c.path_and_query));
    if (c.unparsed) {
      ASSERT_TRUE(parsed) << c.path_and_query;
      EXPECT_EQ(parsed->path_and_query(), c.path_and_query);
    }
  }
}

} // namespace
} // namespace duskhaven::gateway
