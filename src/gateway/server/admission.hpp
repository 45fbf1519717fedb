#pragma once
// Host admission and the fallback handler that serves the embedded web client.
#include <string_view>

#include "gateway/http/exchange.hpp"

namespace duskhaven::gateway {

// The first Host value, all tab or visible ASCII, equal byte for byte to `expected_host`.
bool is_expected_host(const http::fields& headers, std::string_view expected_host);

boost::asio::awaitable<Disposition> fallback_handler(Exchange& exchange);

} // namespace duskhaven::gateway
