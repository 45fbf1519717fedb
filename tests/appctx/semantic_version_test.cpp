/*
 * Checks SemanticVersion::parse on fixed texts: each valid one must parse to the expected fields
 * and print back unchanged, and each malformed one must be refused.
 */
#include <gtest/gtest.h>

#include "context/semantic_version.hpp"

namespace duskhaven::context {
namespace {

TEST(SemanticVersion, ParsesAndPrintsValidVersions) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  };
  const Case cases[] = {
      {"0.4.0", {0, 4, 0, "", ""}},
      {"1.20.300", {1, 20, 300, "", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-x-y.0+build-7.001", {1, 0, 0, "x-y.0", "build-7.001"}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    auto v = SemanticVersion::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.expected) << c.text;
    EXPECT_EQ(v->text(), c.text);
  }
}

TEST(SemanticVersion, RefusesMalformedVersions) {
  // Refused are missing or extra parts, leading zeros in a number or a numeric prerelease
  // identifier, empty identifiers, an underscore, blanks, a sign, and one more than the 64-bit
  // maximum parsed above.
  for (const char* text : {"", "0.4", "0.4.0.1", "01.4.0", "0.04.0", "a.b.c", "0.4.0-", "0.4.0-01", "0.4.0-a..b",
                           "0.4.0+", "0.4.0+a_b", " 0.4.0", "0.4.0 ", "-1.0.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(SemanticVersion::parse(text)) << '"' << text << '"';
  }
}

} // namespace
} // namespace duskhaven::context
