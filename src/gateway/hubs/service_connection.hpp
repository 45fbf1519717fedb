#pragma once
// The bridge's secure WebSocket to the service: the handshake request and the connection.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/hubs/bridge_transport.hpp"

namespace duskhaven::gateway {

// The upstream handshake: where to connect and what to send.
struct ClientRequest {
  std::string host;       // for the resolver, TLS server name and verification
  std::string port;       // "443" unless the origin names one
  std::string authority;  // the Host header: host, and ":port" when the origin names one
  std::string target;     // request target, exactly as received from the page
  std::string origin;     // Origin header
  std::optional<std::string> cookie;
};

// Parses `service_ws_origin` + `target` as an absolute wss URI; the error text otherwise.
std::expected<ClientRequest, std::string> to_client_request(std::string_view service_ws_origin,
                                                            std::string_view target);

// Resolves, connects, verifies the service's certificate against freshly loaded roots and
// performs the client handshake; the error text on any failure.
boost::asio::awaitable<std::expected<std::unique_ptr<ServiceSocket>, std::string>> connect_websocket(
    ClientRequest request);

} // namespace duskhaven::gateway
