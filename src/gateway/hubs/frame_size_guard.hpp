#pragma once
// Follows the WebSocket frame headers in the bytes a connection receives and spots a frame
// longer than the bridge allows, before the WebSocket layer buffers its payload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace duskhaven::gateway {

class FrameSizeGuard {
 public:
  enum class Start {
    frames,            // the first byte is a frame header (server side: the request was read already)
    after_http_head,   // an HTTP head ending in an empty line comes first (client side)
  };

  FrameSizeGuard(std::uint64_t largest_frame, Start start)
      : largest_frame_(largest_frame), in_http_head_(start == Start::after_http_head) {}

  // Takes the next received bytes; false once a frame header announces more than the limit.
  bool consume(std::span<const std::byte> bytes);

  // Takes the next received bytes up to the end of the message they are in: the end of its last
  // frame, pings, pongs and closes in between counting as part of it (within the HTTP head, all
  // of them). How many it took, or nothing once a frame header announces more than the limit.
  std::optional<std::size_t> consume_to_message_end(std::span<const std::byte> bytes);

  // Whether a message has just ended: what comes next begins another frame and no message is
  // under way.
  bool at_message_end() const {
    return !in_http_head_ && header_size_ == 0 && payload_left_ == 0 && frames_begun_ && !in_message_;
  }
  // Whether the head is over and no byte of a frame has come yet.
  bool before_first_frame() const { return !in_http_head_ && !frames_begun_; }

 private:
  std::size_t header_length() const;

  std::uint64_t largest_frame_;
  bool in_http_head_;
  bool frames_begun_ = false;
  bool in_message_ = false;     // a data frame without its final bit has come, and not the last one
  bool ends_message_ = false;   // the current frame is the last of a message
  std::uint32_t head_tail_ = 0;  // the last four bytes of the HTTP head
  std::array<std::uint8_t, 14> header_{};
  std::size_t header_size_ = 0;
  std::uint64_t payload_left_ = 0;
};

} // namespace duskhaven::gateway
