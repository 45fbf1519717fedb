/*
 * Checks the URL parser by parsing inputs, with or without a base URL, and comparing the
 * serialised href with the expected text, or expecting the parse to fail. Most groups go through
 * expect_cases. It parses the base first, then parses the input against that base, then parses the
 * resulting href again without a base to confirm that serialising is stable. The later tests read
 * single fields, the error messages and path_and_query, which is what the proxy and the navigation
 * policy consume.
 */
#include <gtest/gtest.h>

#include "url/url.hpp"

namespace duskhaven::url {
namespace {

// Used as a Case's expected href to mark an input that must not parse. It is a null pointer, which
// is what the href field's rule calls for.
constexpr const char* fails = nullptr;

struct Case {
  const char* input;
  const char* base;     // nullptr: no base
  const char* href;     // nullptr: parsing fails
};

// An ASSERT failure returns from the whole function, so a base that fails to parse, or an input
// that should parse but does not, skips every later case in the list. EXPECT failures and expected
// parse failures move on to the next case.
void expect_cases(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // Every case runs through the same lines, so the trace adds the input and base to any failure
    // message. The input is concatenated without a check, so it must never be null.
    SCOPED_TRACE(std::string("input: ") + c.input + (c.base ? std::string(" base: ") + c.base : ""));
    // The base is copied into a local optional so that the pointer handed to parse stays valid for
    // the call. A null pointer means no base.
    std::optional<Url> base;
    if (c.base) {
      auto parsed_base = parse(c.base);
      ASSERT_TRUE(parsed_base.has_value());
      base = *parsed_base;
    }
    const auto url = parse(c.input, base ? &*base : nullptr);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->href(), c.href);
    // A serialised URL parses back to itself.
    const auto again = parse(url->href());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    // The second parse has no base, so each expected href must be an absolute URL that reads back
    // unchanged.
    EXPECT_EQ(again->href(), c.href);
  }
}

// Spaces and control bytes at either end are trimmed, and tabs, CR and LF are dropped anywhere, so
// "ht\ntp" still reads as http. The default port 443 disappears, an empty path becomes "/", and a
// percent escape in a special host is decoded and then lowercased into example.com.
TEST(UrlParse, TrimsWhitespaceAndLowerCasesSchemeAndHost) {
  expect_cases({
      {"  \t https://EXAMPLE.com:443/x\n ", nullptr, "https://example.com/x"},
      {"\x01HTTP://ex\tample.COM:8080\x1f", nullptr, "http://example.com:8080/"},
      {"ht\ntp://h/p\ra\tth", nullptr, "http://h/path"},
      {"http://ex%41mple.com", nullptr, "http://example.com/"},
      {"https://h", nullptr, "https://h/"},
  });
}

// %2e counts as a dot in either case. A trailing "." or ".." leaves a trailing slash, and ".."
// cannot climb above the root. "..b" and ".c" are ordinary names. In foo:, "a\b" is one segment,
// so "/.." removes all of it. When a hostless path would start with "//", a "/." prefix is kept so
// the path is not read back as an authority.
TEST(UrlParse, DotSegmentsAndBackslashes) {
  expect_cases({
      {"https://example.com/a/./b/../c", nullptr, "https://example.com/a/c"},
      {"https://example.com/%2e%2E/a/.%2e/b/%2E", nullptr, "https://example.com/b/"},
      {"http://h/a/%2e./b/..", nullptr, "http://h/"},
      {"http://h/../../..", nullptr, "http://h/"},
      {"http://h/a/..b/.c", nullptr, "http://h/a/..b/.c"},
      {"http://example.com\\foo\\bar", nullptr, "http://example.com/foo/bar"},
      {"http:\\\\example.com\\..\\x", nullptr, "http://example.com/x"},
      {"foo://h/a\\b/../c", nullptr, "foo://h/c"},
      {"web+demo:/.//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
      {"web+demo:/..//not-a-host/", nullptr, "web+demo:/.//not-a-host/"},
  });
}

// Each component has its own encode set. The path encodes space, quote, <, >, backtick, braces and
// ^, but keeps | and existing escapes. A special query also encodes the apostrophe, and foo: keeps
// it. The fragment keeps braces. Only the last @ ends the userinfo, and : after the first colon is
// encoded in the password. An empty userinfo is dropped, but userinfo with an empty host fails.
TEST(UrlParse, PercentEncodeSets) {
  expect_cases({
      {"https://h/a b\"<>`{}^|%41", nullptr, "https://h/a%20b%22%3C%3E%60%7B%7D%5E|%41"},
      {"https://h/\xc3\xa9?\xc3\xa9#\xc3\xa9", nullptr, "https://h/%C3%A9?%C3%A9#%C3%A9"},
      {"https://h/?q=\"'<>`{}?", nullptr, "https://h/?q=%22%27%3C%3E`{}?"},
      {"foo://h/?q=\"'<>", nullptr, "foo://h/?q=%22'%3C%3E"},
      {"https://h/#a b\"<>`{}#", nullptr, "https://h/#a%20b%22%3C%3E%60{}#"},
      {"https://us er:p@ss:w@h/", nullptr, "https://us%20er:p%40ss%3Aw@h/"},
      {"https://a@b@h/", nullptr, "https://a%40b@h/"},
      {"https://:secret@h/", nullptr, "https://:secret@h/"},
      {"https://@h/", nullptr, "https://h/"},
      {"https://user@/", nullptr, fails},
  });
}

TEST(UrlParse, Hosts) {
  // In IPv6 output only the longest run of zeros is compressed, a single zero is not, and hex is
  // lowercase. An embedded 192.168 becomes c0a8 (192*256+168 = 0xc0a8). Wrong group counts, a
  // missing ], a second ::, a leading zero in the IPv4 part and a leading single colon all fail.
  // So do forbidden bytes, even after decoding. Extra slashes after http: are skipped. Non-special
  // hosts keep case and escapes, and may be empty.
  expect_cases({
      {"http://0x7f.1/", nullptr, "http://127.0.0.1/"},
      {"http://0300.0250.0.1", nullptr, "http://192.168.0.1/"},
      {"http://192.168.257", nullptr, "http://192.168.1.1/"},
      {"http://4294967295", nullptr, "http://255.255.255.255/"},
      {"http://0x", nullptr, "http://0.0.0.0/"},
      {"http://1.2.3.4.", nullptr, "http://1.2.3.4/"},
      {"http://09.foo", nullptr, "http://09.foo/"},
      {"http://1.2.3.4x", nullptr, "http://1.2.3.4x/"},
      {"http://4294967296", nullptr, fails},
      {"http://1.2.3.4.5", nullptr, fails},
      {"http://256.0.0.1", nullptr, fails},
      {"http://1.2.3.09", nullptr, fails},
      {"http://foo.09", nullptr, fails},
      {"http://foo.0x", nullptr, fails},
      {"http://[::1]/", nullptr, "http://[::1]/"},
      {"http://[0:0:0:0:0:0:0:1]", nullptr, "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]", nullptr, "http://[1:0:0:2::3]/"},
      {"http://[2001:DB8::]", nullptr, "http://[2001:db8::]/"},
      {"http://[1:0::]", nullptr, "http://[1::]/"},
      {"http://[1:0:1:0:1:0:1:0]", nullptr, "http://[1:0:1:0:1:0:1:0]/"},
      {"http://[::ffff:192.168.0.1]", nullptr, "http://[::ffff:c0a8:1]/"},
      {"http://[1:2:3:4:5:6:7:8:9]", nullptr, fails},
      {"http://[1:2:3:4:5:6:7]", nullptr, fails},
      {"http://[::1", nullptr, fails},
      {"http://[1::2::3]", nullptr, fails},
      {"http://[::127.0.0.01]", nullptr, fails},
      {"http://[::1.2.3]", nullptr, fails},
      {"http://[:1]", nullptr, fails},
      {"http://a b/", nullptr, fails},
      {"http://a<b/", nullptr, fails},
      {"http://a%25b/", nullptr, fails},
      {"http://a%00b/", nullptr, fails},
      {"http://ex%C3%A9.com/", nullptr, fails},
      {"http:///x", nullptr, "http://x/"},
      {"http://:80/", nullptr, fails},
      {"foo://Ex%41mple/", nullptr, "foo://Ex%41mple/"},
      {"foo://a<b/", nullptr, fails},
      {"foo://", nullptr, "foo://"},
  });
}

// The scheme's default port is dropped (80 for http and ws, 443 for https and wss, 21 for ftp),
// after leading zeros are ignored, and an empty port counts as none. Any other port is kept, and
// every port of a non-special scheme is kept. Values above 65535, letters and signs fail.
TEST(UrlParse, Ports) {
  expect_cases({
      {"http://h:80/", nullptr, "http://h/"},
      {"https://h:0443", nullptr, "https://h/"},
      {"ws://h:80", nullptr, "ws://h/"},
      {"wss://h:443/", nullptr, "wss://h/"},
      {"ftp://h:21/", nullptr, "ftp://h/"},
      {"http://h:443/", nullptr, "http://h:443/"},
      {"http://h:/", nullptr, "http://h/"},
      {"http://h:65535", nullptr, "http://h:65535/"},
      {"foo://h:80/", nullptr, "foo://h:80/"},
      {"http://h:65536", nullptr, fails},
      {"http://h:8a/", nullptr, fails},
      {"http://h:-1/", nullptr, fails},
  });
}

// A scheme that is not followed by a slash gets an opaque path and no host. Case, spaces,
// backslashes and dot segments stay as written. The 0x7F byte is encoded, and a space just before
// ? is encoded so it survives the next parse. The query and fragment follow the usual rules.
TEST(UrlParse, OpaquePaths) {
  expect_cases({
      {"about:blank", nullptr, "about:blank"},
      {"mailto:User@Example.com?subject=hi there", nullptr, "mailto:User@Example.com?subject=hi%20there"},
      {"data:text/plain,a \"b\"\x7f", nullptr, "data:text/plain,a \"b\"%7F"},
      {"javascript:alert(1)#x", nullptr, "javascript:alert(1)#x"},
      {"sc:a b ?q", nullptr, "sc:a b%20?q"},
      {"sc:a\\b/../c", nullptr, "sc:a\\b/../c"},
  });
}

TEST(UrlParse, RelativeResolution) {
  const char* base = "http://a/b/c/d;p?q";
  expect_cases({
      {"g", base, "http://a/b/c/g"},
      {"./g", base, "http://a/b/c/g"},
      {"g/", base, "http://a/b/c/g/"},
      {"/g", base, "http://a/g"},
      {"//g", base, "http://g/"},
      {"\\\\g", base, "http://g/"},
      {"?y", base, "http://a/b/c/d;p?y"},
      {"g?y", base, "http://a/b/c/g?y"},
      {"#s", base, "http://a/b/c/d;p?q#s"},
      {"", base, "http://a/b/c/d;p?q"},
      {".", base, "http://a/b/c/"},
      {"..", base, "http://a/b/"},
      {"../g", base, "http://a/b/g"},
      {"../../../g", base, "http://a/g"},
      {"g;x=1/../y", base, "http://a/b/c/y"},
      {"http:g", base, "http://a/b/c/g"},
      {"https:g", base, "https://g/"},
      {"//u:p@h:81", base, "http://u:p@h:81/"},
      {"#f", "mailto:x?y", "mailto:x?y#f"},
      {"y", "mailto:x", fails},
      {"/a", nullptr, fails},
      {"", nullptr, fails},
      {"1http://h/", nullptr, fails},
  });
}

// "C|" becomes "C:" and localhost becomes an empty host. Other hosts are lowercased. A drive
// letter written as a host moves into the path. ".." never removes a drive letter, so c:\foo\..\..
// ends at /c:/. Relative input keeps the base's drive and host.
TEST(UrlParse, FileUrls) {
  expect_cases({
      {"file:///C|/x", nullptr, "file:///C:/x"},
      {"file://localhost/etc/x", nullptr, "file:///etc/x"},
      {"file://LOCALHOST", nullptr, "file:///"},
      {"file://Host/share", nullptr, "file://host/share"},
      {"file:c:\\foo\\..\\..", nullptr, "file:///c:/"},
      {"file://C:/a", nullptr, "file:///C:/a"},
      {"/x", "file:///C:/a/b", "file:///C:/x"},
      {"../../../y", "file:///C:/a/b", "file:///C:/y"},
      {"?q", "file:///a/b", "file:///a/b?q"},
      {"z", "file://h/a/b", "file://h/a/z"},
  });
}

// Fields are stored normalised. Scheme and host are lowercase, the non-default port is kept as the
// number 8443, dot segments in the path are resolved, and query and fragment are stored without
// their ? and #. An opaque URL has no host at all, not an empty one, and its path is everything
// after the colon.
TEST(UrlParse, Components) {
  const auto url = parse("HTTPS://u:p@Svc.Example:8443/a/../b?x=1#frag");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->host, "svc.example");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/b");
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->path_and_query(), "/b?x=1");

  const auto opaque = parse("mailto:a@b");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_EQ(opaque->path, "a@b");

  EXPECT_EQ(parse("http://h:99999").error().message, "invalid port number");
  EXPECT_EQ(parse("/relative").error().message, "relative URL without a base");
}

// The proxy appends the raw path and query of a request target to the service origin.
TEST(UrlParse, ServiceTargetNormalisation) {
  struct Target {
    const char* raw;
    const char* path_and_query;
  };
  // path_and_query leaves out the fragment, and an empty query still writes its "?". %2F stays
  // encoded inside a segment, so it does not split the path. Dot segments, encoded or not, stop at
  // the origin's root. A target starting with "//" becomes path, because the host has already been
  // set by the origin text in front of it.
  for (const auto& [raw, expected] : std::initializer_list<Target>{
           {"/api/a/../b\\c/\"{}\"?x=\"{}\"'", "/api/b/c/%22%7B%7D%22?x=%22{}%22%27"},
           {"/api/x?a=1&b=%20c d", "/api/x?a=1&b=%20c%20d"},
           {"/api/%2e%2e/x/%2E/", "/x/"},
           {"/media/a%2Fb/c?", "/media/a%2Fb/c?"},
           {"/auth/..", "/"},
           {"/hubs/chat?id=1#not-sent", "/hubs/chat?id=1"},
           {"//other.example/api", "//other.example/api"},
       }) {
    SCOPED_TRACE(raw);
    const auto url = parse(std::string("https://svc.example") + raw);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->host, "svc.example");
    EXPECT_EQ(url->path_and_query(), expected);
  }
}

// What the navigation policy reads: scheme, host text and the full normalised text.
TEST(UrlParse, NavigationUrls) {
  struct Nav {
    const char* input;
    const char* scheme;
    std::optional<std::string> host;
    const char* href;
  };
  for (const auto& [input, scheme, host, href] : std::initializer_list<Nav>{
           {"HTTP://127.0.0.1:43817", "http", "127.0.0.1", "http://127.0.0.1:43817/"},
           {"https://127.0.0.1/deep?x#y", "https", "127.0.0.1", "https://127.0.0.1/deep?x#y"},
           {"http://localhost:43817/", "http", "localhost", "http://localhost:43817/"},
           {"http://[::1]:43817/", "http", "[::1]", "http://[::1]:43817/"},
           {"https://Other.Example", "https", "other.example", "https://other.example/"},
           {"http://2130706433/", "http", "127.0.0.1", "http://127.0.0.1/"},
           {"data:text/html,hi", "data", std::nullopt, "data:text/html,hi"},
       }) {
    SCOPED_TRACE(input);
    const auto url = parse(input);
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->scheme, scheme);
    EXPECT_EQ(url->host, host);
    EXPECT_EQ(url->href(), href);
  }
}

} // namespace
} // namespace duskhaven::url
