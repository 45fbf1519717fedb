#pragma once
// Starting the desktop gateway: the loopback listener, the upstream client and the server task.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "context/asset_store.hpp"
#include "gateway/service.hpp"
#include "url/url.hpp"

namespace duskhaven::gateway {

inline constexpr std::uint16_t GATEWAY_PORT = 43817;
inline constexpr int GATEWAY_LISTEN_BACKLOG = 128;
inline constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::seconds(1);

class Runtime;
class UpstreamClient;

// The compiled constants by default; tests bind port 0 and point at a local service.
struct GatewayConfig {
  std::uint16_t port = GATEWAY_PORT;
  std::string service_origin = SERVICE_ORIGIN;
  std::string service_ws_origin = SERVICE_WS_ORIGIN;
};

// Shared by every request; built once, never written afterwards.
struct GatewayState {
  std::shared_ptr<const context::AssetStore> assets;
  std::shared_ptr<UpstreamClient> http_client;
  std::string expected_host;  // "127.0.0.1:" + port
  GatewayConfig config;
  std::optional<url::Url> service_url;  // config.service_origin parsed, when it is in serialised form
};

struct GatewayError {
  std::string message;  // display text, e.g. "Address already in use (os error 98)"
};

// Every asset request decompresses its file into a fresh buffer of up to a few megabytes; keeps
// such buffers in the heap rather than mapped and unmapped (and faulted in again) per request.
// start_gateway sets it.
void keep_large_buffers_in_heap();

// Binds 127.0.0.1:<port>, builds the upstream client and spawns the server task on the runtime.
// Never suspends; returns "http://127.0.0.1:<port>" (the bound port when config.port is 0).
std::expected<std::string, GatewayError> start_gateway(
    Runtime& runtime,
    std::shared_ptr<const context::AssetStore> assets,
    GatewayConfig config = {});

} // namespace duskhaven::gateway
