/*
 * Exact-key lookups over the build-time asset tables; both finders share one binary search, so
 * each table must stay sorted by key.
 */
#include "context/embedded_asset_table.hpp"

#include <algorithm>

namespace duskhaven::context {

namespace {

template <typename Entry>
const Entry* find_by_key(std::span<const Entry> entries, std::string_view key) {
  auto it = std::ranges::lower_bound(entries, key, {}, &Entry::key);
  // lower_bound stops at the first key not less than the one wanted, so only an equal key counts
  // as found; a miss gives null or an empty span.
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

} // namespace

const EmbeddedAsset* EmbeddedAssetTable::find_file(std::string_view key) const {
  return find_by_key(files, key);
}

std::span<const CspHash> EmbeddedAssetTable::find_page_hashes(std::string_view key) const {
  const PageHashes* page = find_by_key(page_hashes, key);
  return page ? page->hashes : std::span<const CspHash>{};
}

} // namespace duskhaven::context
