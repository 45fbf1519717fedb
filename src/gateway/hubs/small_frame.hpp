#pragma once
// The common case of the bridge's traffic, a small message in one whole frame, read and written
// without the WebSocket layer's operations. Anything else is left to that layer.
#include <array>
#include <cstddef>
#include <span>

namespace duskhaven::gateway {

// The longest frame header: 2 bytes, 8 of extended length, 4 of masking key.
inline constexpr std::size_t LONGEST_FRAME_HEADER = 14;
// The largest payload moved this way, so that a frame goes out as one piece of at most 8 KiB;
// larger messages go through the WebSocket layer.
inline constexpr std::size_t LARGEST_SMALL_FRAME = 8 * 1024 - LONGEST_FRAME_HEADER;

struct SmallFrameScan {
  enum class Result {
    whole,       // a small text or binary message in one frame, valid as the layer would check it
    needs_more,  // too few bytes yet to tell
    not_small,   // anything else: for the WebSocket layer
  };
  Result result = Result::not_small;
  std::size_t needed = 0;   // needs_more: bytes the frame takes at least, header included
  bool text = false;        // whole: its kind
  std::size_t size = 0;     // whole: bytes of the frame, header included
  std::span<char> payload;  // whole: unmasked in place
};

// Looks at the frame at the start of `bytes` received from a peer whose frames are `masked` (a
// browser's) or not (a service's). A whole small frame's payload is unmasked in place; bytes of
// any other frame stay as they came.
SmallFrameScan scan_small_frame(std::span<char> bytes, bool masked);

// The header of one whole text or binary message of `payload`'s size, with a fresh key when
// `masked`, the payload then masked in place with it; the header's length.
std::size_t frame_small_message(std::array<char, LONGEST_FRAME_HEADER>& header, bool text,
                                std::span<char> payload, bool masked);

} // namespace duskhaven::gateway
