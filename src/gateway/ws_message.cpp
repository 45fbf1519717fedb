/*
 * Converts WebSocket messages per direction: a Close toward the service loses its code and reason,
 * and raw frames are never forwarded to the browser.
 */
#include "gateway/ws_message.hpp"

namespace duskhaven::gateway {

WsMessage to_service_message(const WsMessage& message) {
  if (message.kind == WsMessage::Kind::close) return {WsMessage::Kind::close, {}, std::nullopt};
  return message;
}

std::optional<WsMessage> to_browser_message(const WsMessage& message) {
  if (message.kind == WsMessage::Kind::raw_frame) return std::nullopt;
  return to_service_message(message);
}

} // namespace duskhaven::gateway
