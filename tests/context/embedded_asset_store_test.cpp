/*
 * Tests EmbeddedAssetStore over the fixture table against the fixture folder on disk: fetch must
 * give each entry's exact file, hashes_for_page must list script hashes, and lookup_embedded_asset
 * must map any request path to a file, a content type and, for HTML pages, a policy. Paths that
 * reach no table key fall back to an index page, and an entry whose compressed stream is damaged
 * counts as absent.
 */
#include "context/embedded_asset_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "context/utf8_lossy.hpp"
#include "fixture_web_assets.hpp"
#include "inline_scripts.hpp"
#include "script_hash.hpp"

namespace duskhaven::context {
namespace {

namespace fs = std::filesystem;

// The key's leading "/" is cut first, since joining an absolute path would replace FIXTURE_WEB_DIR
// instead of going under it.
std::string disk(std::string_view key) {
  std::ifstream in(fs::path(FIXTURE_WEB_DIR) / fs::path(key.substr(1)), std::ios::binary);
  EXPECT_TRUE(in) << key;
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every file of the fixture folder as a table key, in ascending byte order.
std::vector<std::string> disk_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(FIXTURE_WEB_DIR)) {
    // generic_string gives "/" separators on every platform, so these keys compare equal to the
    // table's.
    if (entry.is_regular_file()) keys.push_back("/" + entry.path().lexically_relative(FIXTURE_WEB_DIR).generic_string());
  }
  std::ranges::sort(keys);
  return keys;
}

// Expected hashes for a page: one sha256 source per .js file in sorted key order, then one per
// inline script of the page in document order.
std::vector<std::string> script_sources(std::string_view page_key) {
  std::vector<std::string> sources;
  for (const std::string& key : disk_keys()) {
    if (key.ends_with(".js")) sources.push_back(tools::sha256_source(disk(key)));
  }
  std::string page = disk(page_key);
  for (std::string_view script : tools::inline_scripts(page)) sources.push_back(tools::sha256_source(script));
  return sources;
}

// Cuts out the script-src directive up to the next ";" or the policy's end; script-src must be
// present.
std::string script_src(const std::string& policy) {
  std::size_t start = policy.find("script-src ");
  std::size_t end = policy.find(';', start);
  return policy.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

class EmbeddedAssetStoreTest : public ::testing::Test {
 protected:
  EmbeddedAssetStore store_{fixture_web_assets(), ContentSecurityPolicy{}};
};

TEST_F(EmbeddedAssetStoreTest, TableHoldsEveryFileCompressedUnderItsKey) {
  std::vector<std::string> keys;
  for (const EmbeddedAsset& asset : store_.entries()) {
    keys.emplace_back(asset.key);
    EXPECT_EQ(store_.fetch(asset.key), disk(asset.key)) << asset.key;
  }
  // Table order must equal the sorted disk listing, so the table holds each file exactly once, in
  // ascending key order.
  EXPECT_EQ(keys, disk_keys());
  EXPECT_EQ(store_.fetch("/nope"), std::nullopt);
  EXPECT_EQ(store_.fetch("index.html"), std::nullopt);  // exact keys only
}

TEST_F(EmbeddedAssetStoreTest, ScriptHashesInKeyOrderThenThePagesInlineScripts) {
  std::vector<std::string> hashes;
  for (const CspHash& hash : store_.hashes_for_page("/index.html")) {
    EXPECT_EQ(hash.kind, HashKind::script);
    // The 53 characters are the two quotes, "sha256-" and the 44 base64 characters of a 32-byte
    // digest.
    EXPECT_EQ(hash.source.size(), 53u);
    hashes.emplace_back(hash.source);
  }
  EXPECT_EQ(hashes, script_sources("/index.html"));
  EXPECT_EQ(hashes.size(), 5u);  // four .js files, one inline script (the commented one is no script)
  // The docs page has two inline scripts on top of the four file hashes.
  EXPECT_EQ(store_.hashes_for_page("/docs/index.html").size(), 6u);
  EXPECT_EQ(store_.hashes_for_page("/about.html").size(), 4u);
}

struct LookupCase {
  std::string path;
  std::string key;  // the file served
  std::string type;
};

TEST_F(EmbeddedAssetStoreTest, LookupServesFileTypeAndPolicy) {
  // Every path that yields no table key falls back to /index.html, whether by case, a kept "..", a
  // drive, two leading slashes after trimming, a NUL or invalid UTF-8; "/docs" and "/docs/" reach
  // the folder's own index.html.
  const LookupCase cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html/", "/index.html", "text/html"},
      {"/chat/general", "/index.html", "text/html"},
      {"/missing-chunk.js", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/assets/../index.html", "/index.html", "text/html"},
      {"/..%2F..%2Fetc%2Fpasswd", "/index.html", "text/html"},
      {"/%2e%2e/favicon.ico", "/index.html", "text/html"},
      {"/C:/favicon.ico", "/index.html", "text/html"},
      {"/c%3A%5Cfavicon.ico", "/index.html", "text/html"},
      {"///favicon.ico", "/index.html", "text/html"},
      {"/favicon.ico%00", "/index.html", "text/html"},
      {"/favicon%FF.ico", "/index.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/assets/pwa/icon-192.png", "/assets/pwa/icon-192.png", "image/png"},
      {"/assets/pwa/icon-192.png/", "/assets/pwa/icon-192.png", "image/png"},
      {"/assets%2Fpwa%2Ficon-192.png", "/assets/pwa/icon-192.png", "image/png"},
      {"/assets%5Cpwa%5Cicon-192.png", "/assets/pwa/icon-192.png", "image/png"},
      {"/assets//pwa/./icon-192.png", "/assets/pwa/icon-192.png", "image/png"},
      {"//favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/favicon-v2.ico", "/favicon-v2.ico", "image/png"},
      {"/logo.png_old", "/logo.png_old", "image/png"},
      {"/logo.svg", "/logo.svg", "image/svg+xml"},
      {"/main-AAAA1111.js", "/main-AAAA1111.js", "text/javascript"},
      {"/styles-X.css", "/styles-X.css", "text/css"},
      {"/build-info.json", "/build-info.json", "application/json"},
      {"/manifest.webmanifest", "/manifest.webmanifest", "text/html"},
      {"/assets/fonts/Inter.ttf", "/assets/fonts/Inter.ttf", "application/font-sfnt"},
      {"/assets/fonts/Symbols.woff2", "/assets/fonts/Symbols.woff2", "application/font-woff"},
      {"/assets/fonts/OFL.txt", "/assets/fonts/OFL.txt", "text/plain"},
      {"/assets/fonts/README.md", "/assets/fonts/README.md", "text/html"},
      {"/assets/sounds/mention.mp3", "/assets/sounds/mention.mp3", "audio/mpeg"},
      {"/assets/sounds/chime.mp3", "/assets/sounds/chime.mp3", "audio/mpeg"},
  };
  const std::string index_policy = *store_.lookup_embedded_asset("/")->policy;
  for (const LookupCase& c : cases) {
    auto served = store_.lookup_embedded_asset(c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    const bool html = c.key.ends_with(".html");
    // Pages are read as text, so their bodies are compared after lossy UTF-8 repair, while other
    // files must come back byte for byte; only pages get a policy.
    EXPECT_EQ(served->body, html ? to_utf8_lossy(disk(c.key)) : disk(c.key)) << c.path;
    EXPECT_EQ(served->policy.has_value(), html) << c.path;
    if (c.key == "/index.html") {
      // Whatever path reached /index.html, its policy must equal that of "/".
      EXPECT_EQ(served->policy, index_policy) << c.path;
    }
  }
}

TEST_F(EmbeddedAssetStoreTest, PagePolicyListsSelfThenEveryHash) {
  for (std::string page : {"/index.html", "/docs/index.html"}) {
    std::string expected = "script-src 'self'";
    for (const std::string& source : script_sources(page)) expected += " " + source;
    auto served = store_.lookup_embedded_asset(page);
    ASSERT_TRUE(served && served->policy);
    EXPECT_EQ(script_src(*served->policy), expected);
    EXPECT_NE(served->policy->find("style-src 'self' 'unsafe-inline'"), std::string::npos);
  }
}

TEST_F(EmbeddedAssetStoreTest, HtmlPageIsReadLossilyAndGetsNonces) {
  auto served = store_.lookup_embedded_asset("/about");
  ASSERT_TRUE(served && served->policy);
  EXPECT_EQ(served->content_type, "text/html");
  // Invalid bytes of the page show as U+FFFD while valid multibyte text survives.
  EXPECT_NE(served->body.find("about: \xEF\xBF\xBD\xEF\xBF\xBD caf\xC3\xA9"), std::string::npos);
  // Adding 7 skips the text nonce=" to reach the first nonce, which must be digits and must open
  // script-src right after 'self', ahead of the hashes.
  std::size_t nonce_at = served->body.find("nonce=\"") + 7;
  std::string nonce = served->body.substr(nonce_at, served->body.find('"', nonce_at) - nonce_at);
  ASSERT_FALSE(nonce.empty());
  EXPECT_TRUE(std::ranges::all_of(nonce, [](char c) { return c >= '0' && c <= '9'; })) << nonce;
  EXPECT_TRUE(script_src(*served->policy).starts_with("script-src 'self' 'nonce-" + nonce + "' 'sha256-"));
}

TEST_F(EmbeddedAssetStoreTest, BrokenStreamsCountAsAbsent) {
  const EmbeddedAssetTable& fixture = fixture_web_assets();
  // The damaged tables reuse real streams: the first half of the index stream, six garbage bytes,
  // and the icon stream with one zero byte after its end.
  const auto index = fixture.find_file("/index.html")->compressed;
  const auto icon = fixture.find_file("/favicon.ico")->compressed;
  static const unsigned char garbage[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x12};
  std::vector<unsigned char> trailing(icon.begin(), icon.end());
  trailing.push_back(0);

  const EmbeddedAsset files[] = {
      {"/broken.html", index.first(index.size() / 2)},  // truncated
      {"/garbage.ico", garbage},
      {"/index.html", index},
      {"/trailing.ico", trailing},
  };
  EmbeddedAssetStore store({files, {}, {}}, ContentSecurityPolicy{});
  // Each damaged entry counts as absent, so its path falls back to the intact index page.
  for (std::string path : {"/broken", "/garbage.ico", "/trailing.ico"}) {
    auto served = store.lookup_embedded_asset(path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->body, disk("/index.html")) << path;
  }

  const EmbeddedAsset broken_index[] = {{"/favicon.ico", icon}, {"/index.html", index.first(10)}};
  // With the index page itself damaged, intact files are still served but a fallback fails, and
  // the error carries the decoded request name.
  EmbeddedAssetStore without_page({broken_index, {}, {}}, ContentSecurityPolicy{});
  EXPECT_TRUE(without_page.lookup_embedded_asset("/favicon.ico"));
  auto missing = without_page.lookup_embedded_asset("/chat/%41");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().request_name, "chat/A");
}

} // namespace
} // namespace duskhaven::context
