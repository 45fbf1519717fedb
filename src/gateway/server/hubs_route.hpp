#pragma once
// The hubs route: WebSocket upgrades bridged to SERVICE_WS_ORIGIN, the rest proxied.
#include "gateway/http/exchange.hpp"

namespace duskhaven::gateway {

boost::asio::awaitable<Disposition> hubs_handler(Exchange& exchange);

} // namespace duskhaven::gateway
