/*
 * Checks which URLs a GrantUrlPattern compiled from a grant's URL text matches.
 */
#include <gtest/gtest.h>

#include "context/grant_url_pattern.hpp"

namespace duskhaven::context {
namespace {

// Missing or empty search and hash, and an empty path or "/", compile to "*".
TEST(GrantUrlPattern, EmptyPartsBecomeWildcards) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // The host and port stay exact even when the path, search and hash are wildcards, and user info
  // in the URL is ignored. A search or hash that is given must match, and leaving one out leaves
  // it open, so "/a?q=1" accepts "#any".
  const Case cases[] = {
      {"http://127.0.0.1:43817/*", "http://127.0.0.1:43817/a/b?c=d#e", true},
      {"http://127.0.0.1:43817/*", "http://127.0.0.1:43817", true},
      {"http://127.0.0.1:43817/*", "http://user:pw@127.0.0.1:43817/", true},
      {"http://127.0.0.1:43817/*", "http://localhost:43817/", false},
      {"http://127.0.0.1:43817/*", "http://127.0.0.1/", false},
      {"http://127.0.0.1:43817", "http://127.0.0.1:43817/deep/link?x#y", true},
      {"http://127.0.0.1:43817/", "http://127.0.0.1:43817/deep/link?x#y", true},
      {"http://127.0.0.1:43817/a?#", "http://127.0.0.1:43817/a?x=1#f", true},
      {"http://127.0.0.1:43817/a?#", "http://127.0.0.1:43817/b", false},
      {"http://127.0.0.1:43817/a?q=1", "http://127.0.0.1:43817/a?q=1#any", true},
      {"http://127.0.0.1:43817/a?q=1", "http://127.0.0.1:43817/a?q=2", false},
      {"http://127.0.0.1:43817/a#top", "http://127.0.0.1:43817/a?any#top", true},
      {"http://127.0.0.1:43817/a#top", "http://127.0.0.1:43817/a#bottom", false},
  };
  for (const auto& c : cases) {
    auto pattern = GrantUrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    auto url = url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " against " << c.url;
  }
}

} // namespace
} // namespace duskhaven::context
