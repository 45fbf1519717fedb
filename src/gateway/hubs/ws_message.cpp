/*
 * Adapts a reassembled WebSocket message for each direction of the hub bridge and encodes a masked
 * client Close frame. Toward the service a close loses its code and reason. Toward the browser a
 * raw frame is dropped.
 */
#include "gateway/hubs/ws_message.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>

namespace duskhaven::gateway {

WsMessage to_service_message(const WsMessage& message) {
  if (message.kind == WsMessage::Kind::close) return {WsMessage::Kind::close, {}, std::nullopt};
  return message;
}

std::optional<WsMessage> to_browser_message(const WsMessage& message) {
  if (message.kind == WsMessage::Kind::raw_frame) return std::nullopt;
  return to_service_message(message);
}

std::string client_close_frame(const WsMessage& close) {
  constexpr std::size_t LARGEST_CONTROL_PAYLOAD = 125;
  std::string payload;
  if (close.close_code) {
    payload.push_back(static_cast<char>(*close.close_code >> 8));
    payload.push_back(static_cast<char>(*close.close_code & 0xff));
    // Two code bytes plus at most 123 reason bytes keep the payload within 125, so its length fits
    // the 7-bit field of the second byte.
    payload.append(close.payload.substr(0, LARGEST_CONTROL_PAYLOAD - 2));
  }
  std::array<unsigned char, 4> key{};
  ::RAND_bytes(key.data(), key.size());
  std::string frame{static_cast<char>(0x88), static_cast<char>(0x80 | payload.size())};
  frame.append(key.begin(), key.end());
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return frame;
}

} // namespace duskhaven::gateway
