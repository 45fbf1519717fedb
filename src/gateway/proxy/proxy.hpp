#pragma once
// Forwarding of the service's paths to the service origin.
#include <string>
#include <string_view>

#include "gateway/http/exchange.hpp"

namespace duskhaven::gateway {

// "/api", "/auth", "/hubs", "/media", alone or followed by "/"; raw path, case-sensitive.
bool is_proxied_path(std::string_view path);

// The text the upstream URL is parsed from: the service origin followed by the request target's
// path and query (a scheme and authority in the target are ignored; the path always starts
// with "/", so the target can never change the service's authority).
std::string upstream_target_text(std::string_view service_origin, std::string_view request_target);

// A path and query (starting with "/") that the URL parser passes on unchanged: no dot segment,
// no backslash, nothing it percent-encodes, no fragment. Such a target needs no parse.
bool is_normalised_path_and_query(std::string_view path_and_query);

// Forwards the request and streams the service's answer back; always answers.
boost::asio::awaitable<Disposition> proxy_request(Exchange& exchange);

} // namespace duskhaven::gateway
