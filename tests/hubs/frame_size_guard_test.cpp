/*
 * Checks FrameSizeGuard, which must follow WebSocket frame boundaries through a byte stream handed
 * to it in pieces and refuse a frame whose declared length is over its limit. The first test
 * replays each stream in pieces of 1 byte, of 3 bytes and all at once, and compares consume's
 * verdict. The second test hands the rest of a stream to consume_to_message_end again and again
 * and records how many bytes each call took.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gateway/hubs/frame_size_guard.hpp"

namespace duskhaven::gateway {
namespace {

// Frames of exactly this length pass and LIMIT + 1 is refused, so the cases probe both sides of
// it.
constexpr std::uint64_t LIMIT = 16 * 1024 * 1024;

// A frame header for a binary frame of `length` bytes, masked or not.
std::string frame_header(std::uint64_t length, bool masked) {
  std::string header{"\x82"};
  const char mask_bit = masked ? '\x80' : '\0';
  // Lengths use the 7-bit, 16-bit or 64-bit WebSocket form, all big-endian. For example, 300 gives
  // the marker 126 and the bytes 0x01 0x2c, four header bytes in all, while LIMIT + 1 gives 127
  // and eight bytes, ten in all.
  if (length < 126) {
    header += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length <= 0xffff) {
    header += static_cast<char>(mask_bit | 126);
    for (int shift = 8; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xff);
  } else {
    header += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) header += static_cast<char>((length >> shift) & 0xff);
  }
  // Only the four key bytes are appended; no payload here is masked with them.
  if (masked) header += "\x01\x02\x03\x04";
  return header;
}

// Stops at the first piece the guard refuses; the last piece may be shorter than `piece`.
bool feed(FrameSizeGuard& guard, const std::string& bytes, std::size_t piece) {
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto size = std::min(piece, bytes.size() - at);
    if (!guard.consume({reinterpret_cast<const std::byte*>(bytes.data() + at), size})) return false;
  }
  return true;
}

TEST(FrameSizeGuard, RefusesOnlyAFrameOverTheLimitWhereverTheBytesSplit) {
  // Payload bytes that look like a huge frame header must be skipped, not parsed.
  const std::string tricky_payload = frame_header(LIMIT + 1, false);
  struct Case {
    const char* name;
    FrameSizeGuard::Start start;
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"small frames", FrameSizeGuard::Start::frames,
       frame_header(5, true) + "hello" + frame_header(0, true), true},
      {"16-bit length", FrameSizeGuard::Start::frames, frame_header(300, false) + std::string(300, 'a'), true},
      {"limit exactly", FrameSizeGuard::Start::frames, frame_header(LIMIT, true), true},
      {"one byte over", FrameSizeGuard::Start::frames, frame_header(LIMIT + 1, true), false},
      {"payload looks like a header", FrameSizeGuard::Start::frames,
       frame_header(tricky_payload.size(), false) + tricky_payload + frame_header(1, false) + "z", true},
      {"second frame over", FrameSizeGuard::Start::frames,
       frame_header(2, false) + "ok" + frame_header(LIMIT + 1, false), false},
      {"after the HTTP head", FrameSizeGuard::Start::after_http_head,
       "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + frame_header(LIMIT, false), true},
      {"over after the HTTP head", FrameSizeGuard::Start::after_http_head,
       "HTTP/1.1 101 Switching Protocols\r\n\r\n" + frame_header(LIMIT + 1, false), false},
  };
  for (const auto& c : cases) {
    // Pieces of 1 and 3 bytes cut through headers and length fields, which the guard must piece
    // together across calls.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.bytes.size()}) {
      SCOPED_TRACE(std::string{c.name} + ", pieces of " + std::to_string(piece));
      FrameSizeGuard guard{LIMIT, c.start};
      EXPECT_EQ(feed(guard, c.bytes, piece), c.accepted);
    }
  }
}

TEST(FrameSizeGuard, CutsReceivedBytesAtEachMessageEnd) {
  // Where each piece handed on ends when the bytes come in one piece.
  const std::string head = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
  // A frame's header with another first byte: a ping, or a message's first or last fragment.
  const auto with_first_byte = [](char first, std::string header) {
    header[0] = first;
    return header;
  };
  const struct {
    const char* name;
    FrameSizeGuard::Start start;
    std::string bytes;
    std::vector<std::size_t> pieces;
  } cases[] = {
      {"two messages", FrameSizeGuard::Start::frames, frame_header(2, true) + "ab" + frame_header(1, true) + "c",
       {8, 7}},
      {"empty message between", FrameSizeGuard::Start::frames,
       frame_header(0, false) + frame_header(300, false) + std::string(300, 'a') + frame_header(0, false),
       {2, 304, 2}},
      {"a message's first part", FrameSizeGuard::Start::frames, frame_header(10, false) + "abc", {5}},
      {"fragments around a ping, then a message", FrameSizeGuard::Start::frames,
       with_first_byte('\x01', frame_header(2, false)) + "ab" + with_first_byte('\x89', frame_header(1, false)) + "p" +
           with_first_byte('\x80', frame_header(0, false)) + frame_header(1, false) + "z",
       {9, 3}},
      {"a ping before a message", FrameSizeGuard::Start::frames,
       with_first_byte('\x89', frame_header(0, false)) + frame_header(1, false) + "z", {5}},
      {"head and a message", FrameSizeGuard::Start::after_http_head, head + frame_header(1, false) + "x" + "\x82",
       {head.size() + 3, 1}},
  };
  // Traces: frame_header(2, true) is 6 bytes, and with "ab" that gives 8. A ping does not end a
  // message, so the 4-byte first fragment, the 3-byte ping and the 2-byte last fragment make 9. An
  // unfinished frame is still taken whole, as the 5 shows. After the head, 3 more bytes end the
  // message and the lone next byte comes back alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameSizeGuard guard{LIMIT, c.start};
    std::span<const std::byte> rest{reinterpret_cast<const std::byte*>(c.bytes.data()), c.bytes.size()};
    std::vector<std::size_t> pieces;
    while (!rest.empty()) {
      const auto taken = guard.consume_to_message_end(rest);
      // ASSERT stops the case at a refusal before *taken is read.
      ASSERT_TRUE(taken.has_value());
      pieces.push_back(*taken);
      rest = rest.subspan(*taken);
    }
    EXPECT_EQ(pieces, c.pieces);
  }
  // An empty optional is the refusal here, as consume's false is in the first test.
  FrameSizeGuard guard{LIMIT, FrameSizeGuard::Start::frames};
  const std::string over = frame_header(LIMIT + 1, false);
  EXPECT_FALSE(guard.consume_to_message_end({reinterpret_cast<const std::byte*>(over.data()), over.size()}));
}

} // namespace
} // namespace duskhaven::gateway
