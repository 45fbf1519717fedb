/*
 * Serves the compiled web-client table. Each request name is tried under a few candidate keys, and
 * the stored brotli data is decompressed. HTML bodies get nonces and a Content-Security-Policy
 * from the page policy prepared for that key at construction.
 */
#include "context/embedded_asset_store.hpp"

#include <algorithm>
#include <array>
#include <iterator>

#include "context/asset_path.hpp"
#include "context/brotli_decode.hpp"
#include "context/content_type.hpp"
#include "context/utf8_lossy.hpp"

namespace duskhaven::context {

EmbeddedAssetStore::EmbeddedAssetStore(EmbeddedAssetTable table, const ContentSecurityPolicy& policy)
    : table_(table) {
  for (const EmbeddedAsset& file : table_.files) {
    // Each HTML key gets its policy from the table-wide script hashes plus that page's own hashes.
    if (file.key.ends_with(".html")) page_policies_.emplace_back(file.key, policy.prepare_page(hashes_for_page(file.key)));
  }
}

// lower_bound relies on page_policies_ being in ascending key order.
const PagePolicy& EmbeddedAssetStore::page_policy(std::string_view html_key) const {
  // Only keys of the table's own files get here, and every HTML file has its policy.
  return std::ranges::lower_bound(page_policies_, html_key, {}, &std::pair<std::string_view, PagePolicy>::first)
      ->second;
}

std::optional<std::string> EmbeddedAssetStore::fetch(std::string_view key) const {
  const EmbeddedAsset* asset = table_.find_file(key);
  if (!asset) return std::nullopt;
  return brotli_decode(asset->compressed, asset->size);
}

std::vector<EmbeddedAsset> EmbeddedAssetStore::entries() const {
  return {table_.files.begin(), table_.files.end()};
}

std::vector<CspHash> EmbeddedAssetStore::hashes_for_page(std::string_view html_key) const {
  std::vector<CspHash> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  std::ranges::copy(table_.find_page_hashes(html_key), std::back_inserter(hashes));
  return hashes;
}

std::expected<ServedAsset, AssetNotFound> EmbeddedAssetStore::lookup_embedded_asset(std::string path) const {
  std::string name = request_name(std::move(path));

  std::string key;
  std::optional<std::string> body;
  // Example: "settings" tries "settings", "settings.html", "settings/index.html", then
  // "index.html". A candidate that make_asset_key rejects is skipped, and the request is not found
  // only when all fail.
  const std::array candidates{name, name + ".html", name + "/index.html", std::string("index.html")};
  for (const std::string& candidate : candidates) {
    std::optional<std::string> candidate_key = make_asset_key(candidate);
    if (!candidate_key) continue;
    if ((body = fetch(*candidate_key))) {
      key = std::move(*candidate_key);
      break;
    }
  }
  if (!body) return std::unexpected(AssetNotFound{std::move(name)});

  ServedAsset served;
  if (key.ends_with(".html")) {
    PolicyPage page = page_policy(key).apply_csp_to_page(to_utf8_lossy(*body));
    served.body = std::move(page.page);
    served.policy = std::move(page.policy);
  } else {
    served.body = std::move(*body);
  }
  // The type comes from the filled body and the request name, not the resolved key. So "settings"
  // served from settings.html either sniffs as HTML or falls back to "text/html" for its unknown
  // suffix.
  served.content_type = content_type_for(served.body, name);
  return served;
}

} // namespace duskhaven::context
