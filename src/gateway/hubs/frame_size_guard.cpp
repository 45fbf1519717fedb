/*
 * Follows a received byte stream across calls and fails as soon as a frame header announces a
 * payload over the limit. On the client side, a rolling window over the last four bytes first
 * finds the end of the HTTP head. After that, each frame header is gathered byte by byte into
 * header_, even when a read splits it. Its length is checked, and the payload is skipped by
 * counting down payload_left_. consume runs through any number of messages, while
 * consume_to_message_end returns right after a message's last data frame.
 */
#include "gateway/hubs/frame_size_guard.hpp"

#include <algorithm>

namespace duskhaven::gateway {

namespace {
constexpr std::uint32_t END_OF_HEAD = 0x0d0a0d0a;  // "\r\n\r\n"
}

// 2 bytes, then 2 or 8 bytes of extended length, then 4 bytes of masking key when masked.
std::size_t FrameSizeGuard::header_length() const {
  // Until the second byte arrives the length byte is unknown, so two is the least a header can
  // need.
  if (header_size_ < 2) return 2;
  const std::uint8_t short_length = header_[1] & 0x7f;
  const std::size_t extended = short_length == 126 ? 2 : short_length == 127 ? 8 : 0;
  const std::size_t mask = (header_[1] & 0x80) != 0 ? 4 : 0;
  return 2 + extended + mask;
}

bool FrameSizeGuard::consume(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const auto taken = consume_to_message_end(bytes);
    if (!taken) return false;
    bytes = bytes.subspan(*taken);
  }
  return true;
}

std::optional<std::size_t> FrameSizeGuard::consume_to_message_end(std::span<const std::byte> bytes) {
  std::size_t taken = 0;
  while (taken < bytes.size()) {
    if (in_http_head_) {
      // Shifting in each byte keeps only the last four, so the head ends on the byte that
      // completes the empty line.
      head_tail_ = (head_tail_ << 8) | std::to_integer<std::uint8_t>(bytes[taken++]);
      in_http_head_ = head_tail_ != END_OF_HEAD;
      continue;
    }
    frames_begun_ = true;
    if (payload_left_ > 0) {
      const auto skipped = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, bytes.size() - taken));
      payload_left_ -= skipped;
      taken += skipped;
      if (payload_left_ == 0 && ends_message_) return taken;
      continue;
    }
    header_[header_size_++] = std::to_integer<std::uint8_t>(bytes[taken++]);
    // For example, a second byte of 0xFE (short length 126, mask bit set) needs 2 + 2 + 4 = 8
    // header bytes.
    if (header_size_ < header_length()) continue;

    std::uint64_t length = header_[1] & 0x7f;
    const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    if (extended != 0) {
      length = 0;
      // The extended length is big-endian: the bytes 0x01 0x00 give 256.
      for (std::size_t i = 0; i < extended; ++i) length = (length << 8) | header_[2 + i];
    }
    header_size_ = 0;
    if (length > largest_frame_) return std::nullopt;
    payload_left_ = length;
    // Pings, pongs and closes (opcodes from 8 on) may come between a message's frames.
    const bool final_frame = (header_[0] & 0x80) != 0;
    const bool data_frame = (header_[0] & 0x0f) < 8;
    ends_message_ = data_frame && final_frame;
    if (data_frame) in_message_ = !final_frame;
    // An empty final data frame ends its message here, since no payload step follows that could
    // return.
    if (length == 0 && ends_message_) return taken;
  }
  return taken;
}

} // namespace duskhaven::gateway
