// The embedded web client served through the gateway over real sockets: the asset store's
// fallbacks, types and policy as the page receives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "context/embedded_asset_store.hpp"
#include "fixture_web_assets.hpp"
#include "test_support.hpp"

namespace duskhaven::gateway::testing {
namespace {

std::string on_disk(std::string_view key) {
  std::ifstream in(std::filesystem::path(FIXTURE_WEB_DIR) / key.substr(1), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(AssetServing, PathsReachTheirFileWithItsTypeOrTheSinglePageEntry) {
  RunningGateway gateway{std::make_shared<const context::EmbeddedAssetStore>(
      context::fixture_web_assets(), context::ContentSecurityPolicy{})};
  const struct {
    std::string target;
    std::string key;  // the file whose bytes arrive ("/index.html" for the entry page)
    std::string content_type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"/chat/general?x=1", "/index.html", "text/html"},
      {"/chunk-MISSING.js", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/assets/../index.html", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
      {"/C:/Windows/win.ini", "/index.html", "text/html"},
      {"/a%00b", "/index.html", "text/html"},
      {"/%ff%fe", "/index.html", "text/html"},
      {"/main-AAAA1111.js", "/main-AAAA1111.js", "text/javascript"},
      {"/assets%2Fpwa%2Ficon-192.png", "/assets/pwa/icon-192.png", "image/png"},
      {"/assets%5Cpwa%5Cicon-192.png", "/assets/pwa/icon-192.png", "image/png"},
      {"/assets//pwa/./icon-192.png/", "/assets/pwa/icon-192.png", "image/png"},
      {"/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
      {"/favicon-v2.ico", "/favicon-v2.ico", "image/png"},
      {"/assets/fonts/Symbols.woff2", "/assets/fonts/Symbols.woff2", "application/font-woff"},
  };
  std::optional<std::string> first_policy;
  for (const auto& c : cases) {
    const auto response = parse_response(exchange_raw(
        gateway.port(), "GET " + c.target + " HTTP/1.1\r\nHost: " + gateway.host() + "\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(response) << c.target;
    EXPECT_EQ(response->status, 200) << c.target;
    EXPECT_EQ(response->header("content-type"), c.content_type) << c.target;
    const auto policy = response->header("content-security-policy");
    EXPECT_EQ(policy.has_value(), c.key.ends_with(".html")) << c.target;
    if (!c.key.ends_with(".html")) {
      EXPECT_EQ(response->body, on_disk(c.key)) << c.target;
      continue;
    }
    // Every page of one run carries the same policy.
    if (!first_policy) first_policy = policy;
    EXPECT_EQ(policy, first_policy) << c.target;
    EXPECT_EQ(response->body, on_disk("/index.html")) << c.target;
  }
}

} // namespace
} // namespace duskhaven::gateway::testing
