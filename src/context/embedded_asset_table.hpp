#pragma once
// The compiled web-client files, generated at build time by tools/ (duskhaven_embed_web_dist).
// Every part is constant data in the program; the spans point into it.
#include <span>
#include <string_view>

#include "context/asset_store.hpp"

namespace duskhaven::context {

// The inline-script hashes of one HTML file.
struct PageHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

struct EmbeddedAssetTable {
  std::span<const EmbeddedAsset> files;     // ascending byte order of key
  std::span<const CspHash> script_hashes;   // one per ".js" file, in key order
  std::span<const PageHashes> page_hashes;  // HTML files with inline scripts, ascending key order

  // Exact-match lookups by binary search; no allocation.
  const EmbeddedAsset* find_file(std::string_view key) const;
  std::span<const CspHash> find_page_hashes(std::string_view key) const;
};

} // namespace duskhaven::context
