#pragma once
// The hubs route's WebSocket upgrade: the upgrade test, the checks before an accept, and
// the 101 answer.
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace duskhaven::gateway {

// The first Upgrade value is "websocket" in any letter case, and nothing else.
bool is_websocket_upgrade(const boost::beast::http::fields& headers);

// The answer for the first failing upgrade check, or nothing when the request may be upgraded.
std::optional<boost::beast::http::response<boost::beast::http::string_body>>
websocket_upgrade_rejection(const boost::beast::http::request_header<>& request);

// The Sec-WebSocket-Accept value RFC 6455 derives from a Sec-WebSocket-Key value.
std::string websocket_accept_value(std::string_view key);

// 101 with exactly "connection", "upgrade" and "sec-websocket-accept": no subprotocol and no
// extension is ever accepted.
boost::beast::http::response<boost::beast::http::string_body> switching_protocols_response(
    std::string_view key);

} // namespace duskhaven::gateway
