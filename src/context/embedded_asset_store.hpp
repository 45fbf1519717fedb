#pragma once
// The shell's asset store over the compiled web-client table.
#include <string_view>
#include <utility>
#include <vector>

#include "context/asset_store.hpp"
#include "context/content_security_policy.hpp"
#include "context/embedded_asset_table.hpp"

namespace duskhaven::context {

class EmbeddedAssetStore final : public AssetStore {
 public:
  // Prepares the policy of every HTML file of the table.
  EmbeddedAssetStore(EmbeddedAssetTable table, const ContentSecurityPolicy& policy);

  void prepare() override {}  // the table is ready as compiled
  // Decompresses on every call; nothing is cached.
  std::optional<std::string> fetch(std::string_view key) const override;
  std::vector<EmbeddedAsset> entries() const override;
  std::vector<CspHash> hashes_for_page(std::string_view html_key) const override;
  // Tries the request name, name + ".html", name + "/index.html", then "index.html".
  std::expected<ServedAsset, AssetNotFound> lookup_embedded_asset(std::string path) const override;

 private:
  const PagePolicy& page_policy(std::string_view html_key) const;

  EmbeddedAssetTable table_;
  std::vector<std::pair<std::string_view, PagePolicy>> page_policies_;  // ascending key order
};

} // namespace duskhaven::context
