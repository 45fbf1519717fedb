#pragma once
// The shell's asset-store interface: what the gateway knows of the embedded web client.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace duskhaven::context {

enum class HashKind { script, style };

// One content-security-policy hash source, "'sha256-<base64>'".
struct CspHash {
  HashKind kind;
  std::string_view source;
};

// One file as the asset lookup hands it to the gateway.
struct ServedAsset {
  std::string body;
  std::string content_type;
  std::optional<std::string> policy;  // Content-Security-Policy, HTML pages only
};

struct AssetNotFound {
  std::string request_name;
};

struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> compressed;  // brotli stream
  std::size_t size = 0;                       // decompressed length, 0 when not known
};

class AssetStore {
 public:
  virtual ~AssetStore() = default;
  virtual void prepare() = 0;
  // One key, exact match, decompressed; nothing when absent or undecodable.
  virtual std::optional<std::string> fetch(std::string_view key) const = 0;
  // Every key with its stored, still compressed bytes, in table order.
  virtual std::vector<EmbeddedAsset> entries() const = 0;
  // Every script hash in key order, then the inline hashes of that page.
  virtual std::vector<CspHash> hashes_for_page(std::string_view html_key) const = 0;
  // Resolves a raw request path (percent-encoded, without the query) with the single-page
  // fallbacks, the content type and, for HTML, the content security policy.
  virtual std::expected<ServedAsset, AssetNotFound> lookup_embedded_asset(std::string path) const = 0;
};

} // namespace duskhaven::context
