// libFuzzer target: raw request paths through the asset lookup of the fixture table.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "context/asset_path.hpp"
#include "context/embedded_asset_store.hpp"
#include "fixture_web_assets.hpp"

using namespace duskhaven::context;

namespace {

// A key is rooted, has no empty or "." segment and no trailing "/".
bool well_formed(const std::string& key) {
  if (key == "/") return true;
  if (!key.starts_with('/') || key.ends_with('/')) return false;
  return key.find("//") == std::string::npos && key.find("/./") == std::string::npos && !key.ends_with("/.") &&
         key.find('\\') == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const EmbeddedAssetStore store(fixture_web_assets(), ContentSecurityPolicy{});
  const std::string path(reinterpret_cast<const char*>(data), size);

  const std::string name = request_name(path);
  if (auto key = make_asset_key(name); key && !well_formed(*key)) std::abort();

  auto served = store.lookup_embedded_asset(path);
  if (!served) std::abort();  // the fixture has an index page, so every path is served
  if (!served->policy) {
    // Anything but a page is one table file, unchanged.
    bool from_table = false;
    for (const EmbeddedAsset& asset : store.entries()) from_table = from_table || store.fetch(asset.key) == served->body;
    if (!from_table) std::abort();
  }
  return 0;
}
