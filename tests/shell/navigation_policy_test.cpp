#include <gtest/gtest.h>

#include "shell/navigation_policy.hpp"
#include "shell_fixture.hpp"

namespace duskhaven::shell {
namespace {

struct PolicyCase {
  const char* url;
  bool allowed;
  const char* opened;  // what reaches the default browser, when not allowed
};

class NavigationPolicyTest : public testing::Test {
 protected:
  // A URL that fails to parse is reported against the test's own case rather than passing
  // silently.
  bool decide(const char* text) {
    auto parsed = url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return navigation_policy(*shell_.app, *parsed);
  }

  testing_support::MemoryShell shell_;
  // backend_ is set from shell_, which works only because shell_ is declared first and so is built
  // first.
  platform::memory::MemoryBackend* backend_ = shell_.backend;
};

TEST_F(NavigationPolicyTest, KeepsTheLoopbackHostAndSendsOtherWebSitesToTheBrowser) {
  const PolicyCase cases[] = {
      {"http://127.0.0.1:43817", true, nullptr},
      {"http://127.0.0.1:43817/halls/abc?x=1#top", true, nullptr},
      {"http://127.0.0.1:8080/", true, nullptr},
      {"https://127.0.0.1/", true, nullptr},
      {"HTTP://127.0.0.1:43817/", true, nullptr},
      {"mailto:someone@example.com", true, nullptr},
      {"about:blank", true, nullptr},
      {"data:text/html,hi", true, nullptr},
      {"file:///etc/hosts", true, nullptr},
      {"http://localhost:43817/", false, "http://localhost:43817/"},
      {"http://[::1]:43817/", false, "http://[::1]:43817/"},
      {"http://127.0.0.2:43817/", false, "http://127.0.0.2:43817/"},
      {"https://Music.Example.com/login?next=/a#frag", false, "https://music.example.com/login?next=/a#frag"},
      {"https://example.com", false, "https://example.com/"},
  };
  for (const auto& c : cases) {
    // The launch count is taken before each case, so each case checks only its own launch.
    const auto before = backend_->launched().size();
    // The side-effect-free test names exactly what the policy cancels (and opens nothing).
    EXPECT_EQ(is_external_url(*url::parse(c.url)), !c.allowed) << c.url;
    EXPECT_EQ(decide(c.url), c.allowed) << c.url;
    if (c.allowed) {
      EXPECT_EQ(backend_->launched().size(), before) << c.url;
    } else {
      ASSERT_EQ(backend_->launched().size(), before + 1) << c.url;
      // The opened URL is normalized: the host is lowercased and an empty path becomes "/", as the
      // last two cases show.
      EXPECT_EQ(backend_->launched().back(), c.opened);
    }
  }
}

TEST_F(NavigationPolicyTest, StillCancelsWhenTheBrowserCannotStart) {
  // The failed launch still counts in launched(), and the navigation is cancelled anyway.
  backend_->fail_launch = true;
  EXPECT_FALSE(decide("https://example.com/"));
  EXPECT_EQ(backend_->launched().size(), 1u);
}

} // namespace
} // namespace duskhaven::shell
