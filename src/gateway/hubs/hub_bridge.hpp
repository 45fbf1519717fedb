#pragma once
// The WebSocket bridge: a page's hub socket paired with one to SERVICE_WS_ORIGIN.
#include <boost/beast/core/tcp_stream.hpp>

#include <optional>
#include <string>

namespace duskhaven::gateway {

// Where a bridged hub connects, and the Origin the service is shown.
struct ServiceOrigins {
  std::string websocket;  // base of the upstream URL
  std::string https;
};

// Takes over a page connection whose 101 answer is on the wire: opens the page's WebSocket and
// bridges it to the service as a task of its own. `received` holds what the page sent behind its
// upgrade request and was read with it: the start of its WebSocket stream.
void spawn_hub_bridge(boost::beast::tcp_stream stream, std::string received, std::string target,
                      std::optional<std::string> cookie, ServiceOrigins origins);

} // namespace duskhaven::gateway
