#pragma once
// Copying hub messages both ways between the page's WebSocket and the service's.
#include <boost/asio/awaitable.hpp>

#include "gateway/hubs/bridge_transport.hpp"

namespace duskhaven::gateway {

// Runs the two copying loops in this task and returns as soon as the first one ends. Text and
// binary messages pass unchanged, pings and pongs are forwarded as well as answered by each
// side's layer, and a Close goes on without its code and reason; the page's Close is written to
// the service without waiting for the service's answer.
boost::asio::awaitable<void> pump_websockets(BrowserSocket& browser, ServiceSocket& service);

} // namespace duskhaven::gateway
