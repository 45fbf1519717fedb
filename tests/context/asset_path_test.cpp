/*
 * Tests the path helpers by table: request_name decodes a request path and trims it to a name,
 * make_asset_key turns a name into a rooted table key or refuses it, and to_utf8_lossy repairs
 * invalid UTF-8.
 */
#include "context/asset_path.hpp"

#include <gtest/gtest.h>

#include "context/utf8_lossy.hpp"

namespace duskhaven::context {
namespace {

using namespace std::literals;

TEST(RequestName, DecodesTrimsAndDefaults) {
  // Malformed escapes such as a lone "%" or "%zz" stay as written, "+" stays a plus, and decoded
  // bytes that are not UTF-8 become U+FFFD, so "%FF%41" gives one replacement then "A".
  const std::pair<std::string, std::string> cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"/index.html/", "index.html"},
      {"/a//", "a/"},  // only one trailing "/" goes
      {"//a", "/a"},   // only one leading "/" goes
      {"/assets%2Fpwa%2Ficon.png", "assets/pwa/icon.png"},
      {"/a%5cb", "a\\b"},
      {"/100%", "100%"},
      {"/%zz%4", "%zz%4"},
      {"/a+b", "a+b"},
      {"/caf%C3%A9", "caf\xC3\xA9"},
      {"/%E0%A4", "\xEF\xBF\xBD"},  // truncated sequence: one replacement
      {"/%FF%41", "\xEF\xBF\xBD" "A"},
      {"/%00x", "\0x"s},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(request_name(path), name) << path;
}

TEST(MakeAssetKey, RootsWindowsStylePaths) {
  // Backslashes turn into slashes and empty or "." segments drop, but ".." stays a segment; a
  // letter and ":" at the start, or two leading separators, refuse the name, while "1:" is no
  // drive.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"index.html", "/index.html"},
      {"assets/pwa/icon-192.png", "/assets/pwa/icon-192.png"},
      {"assets\\pwa\\icon-192.png", "/assets/pwa/icon-192.png"},
      {"assets//pwa/./icon-192.png", "/assets/pwa/icon-192.png"},
      {"/assets/./", "/assets"},
      {"assets/../index.html", "/assets/../index.html"},
      {"..", "/.."},
      {"./.", "/"},
      {"", "/"},
      {"a/C:/b", "/a/C:/b"},  // a drive only counts at the start
      {"C:", std::nullopt},
      {"c:/index.html", std::nullopt},
      {"Z:\\x", std::nullopt},
      {"\\\\server\\share\\index.html", std::nullopt},
      {"//server/share", std::nullopt},
      {"\\\\?\\C:\\x", std::nullopt},
      {"1:/x", "/1:/x"},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(make_asset_key(name), key) << name;
}

// Each maximal invalid subpart becomes one U+FFFD, so a valid but cut prefix like F0 9F 98 gives
// one, and bytes that cannot continue a sequence give one each.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\x80", "\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong lead is never valid
      {"\xE0\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},                  // truncated at the end
      {"\xF0\x9F" "A", "\xEF\xBF\xBD" "A"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"a\0b"sv, "a\0b"sv},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(to_utf8_lossy(bytes), text);
}

} // namespace
} // namespace duskhaven::context
