#pragma once
// One WebSocket message as the hub bridge moves it, after the receiving layer has reassembled
// it and before the sending layer frames it again.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duskhaven::gateway {

struct WsMessage {
  enum class Kind { text, binary, ping, pong, close, raw_frame };

  Kind kind;
  std::string_view payload;                  // text, bytes, control payload, or a close's reason
  std::optional<std::uint16_t> close_code;   // a close's status code, when it carried one
};

// Browser to service: always one message; a close goes on without code or reason.
WsMessage to_service_message(const WsMessage& message);

// Service to browser: the same, and nothing for a raw frame.
std::optional<WsMessage> to_browser_message(const WsMessage& message);

// The Close frame a client sends for `close` (its code and reason, when it has a code), masked
// with a fresh key.
std::string client_close_frame(const WsMessage& close);

} // namespace duskhaven::gateway
