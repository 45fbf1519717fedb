#pragma once
// Forwarding of the service's paths to SERVICE_ORIGIN.
#include <string_view>

#include "gateway/exchange.hpp"

namespace duskhaven::gateway {

// "/api", "/auth", "/hubs", "/media", alone or followed by "/"; raw path, case-sensitive.
bool is_proxied_path(std::string_view path);

// Forwards the request and streams the service's answer back; always answers.
boost::asio::awaitable<Disposition> proxy_request(Exchange& exchange);

} // namespace duskhaven::gateway
