#pragma once
// Header rules of the reverse proxy: what goes to the service and what comes back to the page.
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace duskhaven::gateway {

namespace http = boost::beast::http;

// "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailer",
// "transfer-encoding", "upgrade", in any letter case.
bool is_hop_by_hop(std::string_view name);

// The page's headers less hop-by-hop, Host and Origin, then Origin = `service_origin`.
// Names are written in lower case; values pass byte for byte, several per name in order.
http::fields upstream_request_headers(const http::fields& headers, std::string_view service_origin);

// Appends the service's headers to `target`: hop-by-hop names skipped, Set-Cookie rewritten.
void copy_response_headers(const http::fields& source, http::fields& target);

// The cookie made host-only for the loopback origin: Domain, Secure and SameSite replaced by
// "SameSite=Strict". Nothing when the value holds a byte other than tab or 0x20..0x7E.
std::optional<std::string> rewrite_set_cookie(std::string_view value);

} // namespace duskhaven::gateway
