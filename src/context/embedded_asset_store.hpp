#pragma once
// The shell's asset store over the compiled web-client table.
#include "context/asset_store.hpp"
#include "context/content_security_policy.hpp"
#include "context/embedded_asset_table.hpp"

namespace duskhaven::context {

class EmbeddedAssetStore final : public AssetStore {
 public:
  EmbeddedAssetStore(EmbeddedAssetTable table, ContentSecurityPolicy policy);

  void prepare() override {}  // the table is ready as compiled
  // Decompresses on every call; nothing is cached.
  std::optional<std::string> fetch(std::string_view key) const override;
  std::vector<EmbeddedAsset> entries() const override;
  std::vector<CspHash> hashes_for_page(std::string_view html_key) const override;
  // Tries the request name, name + ".html", name + "/index.html", then "index.html".
  std::expected<ServedAsset, AssetNotFound> lookup_embedded_asset(std::string path) const override;

 private:
  EmbeddedAssetTable table_;
  ContentSecurityPolicy policy_;
};

} // namespace duskhaven::context
