/*
 * Checks that Glob matches the whole text case-sensitively with '*', '?' and bracket classes, and
 * that unclosed or reversed classes fail to compile.
 */
#include <gtest/gtest.h>

#include "context/glob.hpp"

namespace duskhaven::context {
namespace {

TEST(Glob, MatchesTheWholeTextCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // '*' also matches '/', '?' needs exactly one character, "[!...]" negates a class, and a ']'
  // placed first in a class is taken literally.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main2", false},
      {"main", "xmain", false},
      {"*", "", true},
      {"*", "any/thing", true},
      {"https://*", "https://a.example/b/c?d#e", true},
      {"https://*", "http://a.example/", false},
      {"mailto:*", "mailto:", true},
      {"a*b*c", "axxbyybc", true},
      {"a*b*c", "axxbyyb", false},
      {"*.png", "a.png.png", true},
      {"**x", "yyx", true},
      {"?", "", false},
      {"?at", "cat", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[]]", "]", true},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(Glob, RefusesPatternsThatDoNotCompile) {
  for (const char* pattern : {"[main", "[z-a]", "x[!"}) EXPECT_FALSE(Glob::compile(pattern)) << pattern;
}

} // namespace
} // namespace duskhaven::context
