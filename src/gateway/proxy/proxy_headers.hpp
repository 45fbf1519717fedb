#pragma once
// Header rules of the reverse proxy: what goes to the service and what comes back to the page.
// Both directions write header lines straight into the head text being built.
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace duskhaven::gateway {

namespace http = boost::beast::http;

// "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te", "trailer",
// "transfer-encoding", "upgrade", in any letter case.
bool is_hop_by_hop(std::string_view name);

// Appends the page's headers less hop-by-hop, Host and Origin to `head` as "name: value" lines,
// then Origin = `service_origin`. Names are written in lower case; values pass byte for byte,
// several per name in order.
void upstream_request_headers(const http::fields& headers, std::string_view service_origin, std::string& head);

// Appends the service's headers to `head` as "name: value" lines: hop-by-hop names skipped,
// Set-Cookie rewritten.
void copy_response_headers(const http::fields& source, std::string& head);

// The cookie made host-only for the loopback origin: Domain, Secure and SameSite replaced by
// "SameSite=Strict". Nothing when the value holds a byte other than tab or 0x20..0x7E.
std::optional<std::string> rewrite_set_cookie(std::string_view value);

} // namespace duskhaven::gateway
