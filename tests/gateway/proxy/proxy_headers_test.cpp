// Which paths are forwarded and how headers and cookies cross the proxy.
#include <gtest/gtest.h>

#include <vector>

#include "gateway/proxy/proxy.hpp"
#include "gateway/proxy/proxy_headers.hpp"

namespace duskhaven::gateway {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Header lines as the proxy writes them.
std::string lines_of(const Pairs& pairs) {
  std::string text;
  for (const auto& [name, value] : pairs) text += name + ": " + value + "\r\n";
  return text;
}

// upstream_request_headers writes into an output string, so this wrapper hands back the text for
// direct comparison.
std::string upstream_lines(const http::fields& page, std::string_view service_origin) {
  std::string head;
  upstream_request_headers(page, service_origin, head);
  return head;
}

http::fields fields_of(const Pairs& pairs) {
  http::fields fields;
  // insert keeps repeated names as separate fields, so both Cookie lines and both Accept-Language
  // lines reach the code under test.
  for (const auto& [name, value] : pairs) fields.insert(name, value);
  return fields;
}

TEST(ProxyHeaders, ProxiedPathsAreThePrefixesAloneOrFollowedBySlash) {
  for (const char* path : {"/api", "/api/", "/api/me", "/auth/login", "/hubs", "/hubs/", "/media/a/b.png"})
    EXPECT_TRUE(is_proxied_path(path)) << path;
  // Matching is case-sensitive and works on undecoded bytes, so "/%61pi/me" and "/API/me" fail. A
  // prefix followed by anything but '/' fails too, as "/apix" and "/api-docs" show. The empty path
  // and a path without a leading slash are refused.
  for (const char* path : {"/", "/apix", "/api-docs", "/API/me", "/Api", "/%61pi/me", "/hub", "/mediax/a", "api/me", ""})
    EXPECT_FALSE(is_proxied_path(path)) << path;
}

TEST(ProxyHeaders, HopByHopNamesInAnyLetterCase) {
  for (const char* name : {"connection", "Keep-Alive", "PROXY-AUTHENTICATE", "proxy-authorization", "TE",
                           "trailer", "Transfer-Encoding", "upgrade"})
    EXPECT_TRUE(is_hop_by_hop(name)) << name;
  // Only exact names count. "trailers", "x-connection" and "proxy-connection" merely resemble
  // hop-by-hop names and are kept.
  for (const char* name : {"host", "origin", "trailers", "x-connection", "proxy-connection", "content-length"})
    EXPECT_FALSE(is_hop_by_hop(name)) << name;
}

TEST(ProxyHeaders, UpstreamRequestKeepsEveryValueButHopByHopHostAndOrigin) {
  const http::fields page = fields_of({
      {"Host", "127.0.0.1:43817"},
      {"Cookie", "a=1"},
      {"Origin", "http://127.0.0.1:43817"},
      {"Accept-Language", "de"},
      {"Connection", "keep-alive, X-Named"},
      {"X-Named", "stays"},
      {"Upgrade", "websocket"},
      {"cookie", "b=2"},
      {"Accept-Language", "en;q=0.5"},
      {"X-XSRF-TOKEN", "t\x80k"},
      {"Content-Length", "3"},
  });
  // The names come out lower-case and grouped by first appearance, so "cookie b=2" moves up beside
  // "a=1". Host and the page's Origin are dropped, and the service origin is appended last.
  // X-Named survives although Connection names it. The 0x80 byte in the token passes unchanged.
  EXPECT_EQ(upstream_lines(page, "https://service.test"), lines_of({
                                                                                  {"cookie", "a=1"},
                                                                                  {"cookie", "b=2"},
                                                                                  {"accept-language", "de"},
                                                                                  {"accept-language", "en;q=0.5"},
                                                                                  {"x-named", "stays"},
                                                                                  {"x-xsrf-token", "t\x80k"},
                                                                                  {"content-length", "3"},
                                                                                  {"origin", "https://service.test"},
                                                                              }));
  // Even with no page headers at all, the origin line is still written.
  EXPECT_EQ(upstream_lines({}, "https://service.test"), lines_of({{"origin", "https://service.test"}}));
}

TEST(ProxyHeaders, ResponseHeadersPassExceptHopByHopAndCookiesAreRewrittenOneByOne) {
  const http::fields service = fields_of({
      {"Content-Encoding", "br"},
      {"Set-Cookie", "a=1; Domain=service.test; Secure"},
      {"Transfer-Encoding", "chunked"},
      {"Location", "../elsewhere"},
      {"Set-Cookie", "bad=\xc3\xa9"},
      {"Connection", "keep-alive"},
      {"set-cookie", "b=2; SameSite=None; Path=/"},
      {"Content-Length", "10"},
  });
  std::string head;
  copy_response_headers(service, head);
  // Domain and Secure are stripped and SameSite is forced to Strict. The cookie with the non-ASCII
  // value is dropped whole. Transfer-Encoding and Connection vanish. The relative Location is not
  // resolved.
  EXPECT_EQ(head, lines_of({
                                  {"content-encoding", "br"},
                                  {"set-cookie", "a=1; SameSite=Strict"},
                                  {"set-cookie", "b=2; Path=/; SameSite=Strict"},
                                  {"location", "../elsewhere"},
                                  {"content-length", "10"},
                              }));
}

TEST(ProxyHeaders, SetCookieRewrite) {
  // `out` is nullopt when the cookie must be dropped rather than rewritten.
  const struct {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"a=b", "a=b; SameSite=Strict"},
      {"sid=x; Path=/; Domain=service.test; Secure; HttpOnly; SameSite=Lax",
       "sid=x; Path=/; HttpOnly; SameSite=Strict"},
      {"a=b; SECURE; DOMAIN=x; samesite=None", "a=b; SameSite=Strict"},
      {"a=b; Secure=1; Securely; Domain; SameSite; Domain =x; SameSite =Lax",
       "a=b; Secure=1; Securely; Domain; SameSite; Domain =x; SameSite =Lax; SameSite=Strict"},
      {"a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=3; Partitioned; pAtH=/X",
       "a=b; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=3; Partitioned; pAtH=/X; SameSite=Strict"},
      {"a=b;", "a=b; ; SameSite=Strict"},
      {"a=b;;Path=/", "a=b; ; Path=/; SameSite=Strict"},
      {" \ta=b \t;\t secure \t", "a=b; SameSite=Strict"},
      {"", "; SameSite=Strict"},
      {";Path=/", "; Path=/; SameSite=Strict"},
      {"a=b\tc", "a=b\tc; SameSite=Strict"},
      {"a=\xc3\xa9", std::nullopt},
      {"a=b\x7f", std::nullopt},
      {"a=b\x01", std::nullopt},
      {std::string("a=b\0c", 5), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_set_cookie(c.in), c.out) << c.in;
}

} // namespace
} // namespace duskhaven::gateway
