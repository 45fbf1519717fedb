/*
 * Tests URL patterns. parse_constructor_string splits a pattern string into UrlPatternInit
 * components, and UrlPattern::create compiles them so that test can match parsed URLs. PrintTo
 * makes failed comparisons show each component, and pattern_from chains the two steps and passes
 * on the first error. The tables cover how components are split, including escapes and empty
 * parts, and matching with named groups, modifiers, wildcards, escapes and normalisation. They
 * also cover malformed patterns that must be refused, and the gateway origin pattern as the
 * capability grant fills it.
 */
#include <gtest/gtest.h>

#include "url/url_pattern.hpp"

namespace duskhaven::url {

// Shows the components when an expectation fails.
void PrintTo(const UrlPatternInit& init, std::ostream* out) {
  // An absent component prints as "-" and a present one in quotes, so a missing part and an empty
  // one look different.
  for (const auto& part : {init.protocol, init.username, init.password, init.hostname, init.port, init.pathname,
                           init.search, init.hash}) {
    *out << (part ? "\"" + *part + "\" " : "- ");
  }
}

namespace {

std::expected<UrlPattern, ParseError> pattern_from(std::string_view text) {
  auto init = parse_constructor_string(text);
  // The parse error is passed on unchanged, and create is never reached.
  if (!init) return std::unexpected(init.error());
  return UrlPattern::create(*init);
}

TEST(UrlPatternConstructorString, SplitsIntoComponents) {
  struct Case {
    const char* input;
    UrlPatternInit init;
  };
  const auto none = std::nullopt;
  for (const auto& [input, expected] : std::initializer_list<Case>{
           {"http://127.0.0.1:43817/*", {"http", none, none, "127.0.0.1", "43817", "/*", none, none}},
           {"https://example.com/foo/bar", {"https", none, none, "example.com", "", "/foo/bar", none, none}},
           {"https://example.com", {"https", none, none, "example.com", "", none, none, none}},
           {"https://user:*@example.com/", {"https", "user", "*", "example.com", "", "/", none, none}},
           {"https://example.com:8080/a?q=1#frag", {"https", none, none, "example.com", "8080", "/a", "q=1", "frag"}},
           {"https://example.com/?", {"https", none, none, "example.com", "", "/", "", none}},
           {"https://example.com#", {"https", none, none, "example.com", "", "/", "", ""}},
           {"http://[::1]:8080/", {"http", none, none, "[::1]", "8080", "/", none, none}},
           {"http{s}?://{*.}?example.com/*", {"http{s}?", none, none, "{*.}?example.com", "", "/*", none, none}},
           {"https://example.com/:id?/x", {"https", none, none, "example.com", "", "/:id?/x", none, none}},
           {"data\\:text/plain,*", {"data", none, none, "", "", "text/plain,*", none, none}},
           {"mailto:*", {"mailto", none, none, "", "", "*", none, none}},
       }) {
    SCOPED_TRACE(input);
    // SCOPED_TRACE adds the input to any failure inside the loop body.
    const auto init = parse_constructor_string(input);
    ASSERT_TRUE(init.has_value()) << init.error().message;
    EXPECT_EQ(*init, expected);
  }
  // Without an escape, ":text" is a group name: the string names no protocol.
  for (const char* relative : {"/books/:id", "data:text/plain,*"}) EXPECT_FALSE(parse_constructor_string(relative).has_value());
}

TEST(UrlPattern, MatchesEveryComponent) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // Trace of the rows. ":id" matches exactly one non-empty segment. Search and hash left
  // unspecified accept any value, but "#" pins an empty hash, so "#y" fails. "*." needs at least
  // one subdomain, while "{*.}?" makes it optional. "+" takes one or more segments and "*" zero or
  // more, including the slash, so "/a" matches and "/ab" does not. Case, the default port 443 and
  // dot segments are normalised in the pattern, and a space in the search matches "%20".
  for (const auto& [pattern_text, url_text, expected] : std::initializer_list<Case>{
           {"https://example.com/books/:id", "https://example.com/books/123", true},
           {"https://example.com/books/:id", "https://example.com/books/123/reviews", false},
           {"https://example.com/books/:id", "https://example.com/books/", false},
           {"https://example.com/books/:id", "http://example.com/books/123", false},
           {"https://example.com/books/:id", "https://example.com/books/1?x#y", true},
           {"https://*.example.com/*", "https://a.b.example.com/x", true},
           {"https://*.example.com/*", "https://example.com/x", false},
           {"http{s}?://{*.}?example.com/*", "http://example.com/", true},
           {"http{s}?://{*.}?example.com/*", "https://www.example.com/a", true},
           {"http{s}?://{*.}?example.com/*", "ftp://example.com/", false},
           {"http{s}?://{*.}?example.com/*", "https://example.org/", false},
           {"https://example.com/:section/:id?", "https://example.com/a", true},
           {"https://example.com/:section/:id?", "https://example.com/a/b", true},
           {"https://example.com/:section/:id?", "https://example.com/a/b/c", false},
           {"https://example.com/files/*.:ext", "https://example.com/files/a/b.txt", true},
           {"https://example.com/files/*.:ext", "https://example.com/files/a/b", false},
           {"https://example.com/:part+", "https://example.com/a/b/c", true},
           {"https://example.com/a/:part*", "https://example.com/a", true},
           {"https://example.com/a/:part*", "https://example.com/ab", false},
           {"https://example.com/\\*", "https://example.com/*", true},
           {"https://example.com/\\*", "https://example.com/x", false},
           {"https://EXAMPLE.com:443/a/../b", "https://example.com/b", true},
           {"https://example.com/*", "https://u:p@example.com/x", true},
           {"https://example.com/x?q=a b", "https://example.com/x?q=a%20b", true},
           {"https://example.com/x?q=a b", "https://example.com/x?q=b", false},
           {"https://example.com/*#", "https://example.com/x#y", false},
           // Fixed text whose dot segments remove more than it adds.
           {"https://example.com/:id-\\\\..", "https://example.com/x", true},
           {"mailto:*", "mailto:a@b", true},
           {"mailto:*", "https://a/", false},
       }) {
    SCOPED_TRACE(std::string(pattern_text) + " ~ " + url_text);
    // Every pattern in the table must compile; a failure here shows the parser's message.
    const auto pattern = pattern_from(pattern_text);
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
    const auto url = parse(url_text);
    ASSERT_TRUE(url.has_value());
    // Matching runs against the parsed URL, not the text.
    EXPECT_EQ(pattern->test(*url), expected);
  }
}

TEST(UrlPattern, RefusesMalformedPatterns) {
  for (const char* text : {
           "https://example.com/:id/:id",   // duplicate group name
           "https://example.com/{a",        // unclosed group
           "https://example.com/:id(\\d+)", // regular expression groups are not supported
           "https://example.com:8x/",       // port that is neither a number nor a pattern
           "ht tp://example.com/",          // protocol that no URL can have
       }) {
    SCOPED_TRACE(text);
    // Each row must fail at either the parse or the compile step; the test does not check which.
    EXPECT_FALSE(pattern_from(text).has_value());
  }
}

// The capability grant's origin pattern, compiled with its rule for empty or missing parts.
TEST(UrlPattern, GatewayOrigin) {
  auto init = parse_constructor_string("http://127.0.0.1:43817/*");
  ASSERT_TRUE(init.has_value());
  // A search or hash that is missing or empty is widened to "*", so any query or fragment on the
  // gateway origin is accepted.
  for (auto* part : {&init->search, &init->hash}) {
    if (!*part || (*part)->empty()) *part = "*";
  }
  const auto pattern = UrlPattern::create(*init);
  ASSERT_TRUE(pattern.has_value()) << pattern.error().message;
  for (const auto& [text, expected] : std::initializer_list<std::pair<const char*, bool>>{
           {"http://127.0.0.1:43817/", true},
           {"http://127.0.0.1:43817", true},
           {"http://127.0.0.1:43817/app/channels/7?tab=x#top", true},
           {"http://localhost:43817/", false},
           {"http://127.0.0.1:8080/", false},
           {"http://127.0.0.1/", false},
           {"https://127.0.0.1:43817/", false},
           {"http://127.0.0.2:43817/", false},
           {"http://[::1]:43817/", false},
       }) {
    SCOPED_TRACE(text);
    const auto url = parse(text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(pattern->test(*url), expected);
  }
}

} // namespace
} // namespace duskhaven::url
