#pragma once
// A running gateway on an ephemeral port with an in-memory asset store, and raw-socket helpers.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gateway/gateway.hpp"
#include "gateway/server/runtime.hpp"

namespace duskhaven::gateway::testing {

// Serves files from a map; the HTML page gets a fixed policy. Keys as the lookup makes them.
class FakeAssetStore final : public context::AssetStore {
 public:
  explicit FakeAssetStore(std::map<std::string, std::string, std::less<>> files);
  void prepare() override {}
  std::optional<std::string> fetch(std::string_view key) const override;
  std::vector<context::EmbeddedAsset> entries() const override { return {}; }
  std::vector<context::CspHash> hashes_for_page(std::string_view) const override { return {}; }
  std::expected<context::ServedAsset, context::AssetNotFound> lookup_embedded_asset(
      std::string path) const override;

  std::string content_type_of = "text/html";  // returned for every file
  std::optional<std::string> policy = "default-src 'self'";

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

struct RunningGateway {
  explicit RunningGateway(std::shared_ptr<const context::AssetStore> assets, GatewayConfig config = {.port = 0});
  ~RunningGateway();
  std::uint16_t port() const;
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }

  Runtime runtime{2};
  std::string base_url;
};

// Sends `request` bytes on a fresh connection and reads until the server closes it or `timeout_ms`.
std::string exchange_raw(std::uint16_t port, std::string_view request, int timeout_ms = 2000);

// Parsed view of the first response in a byte string.
struct Response {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
};
std::optional<Response> parse_response(std::string_view bytes, bool head_request = false);

} // namespace duskhaven::gateway::testing
