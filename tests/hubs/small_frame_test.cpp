// Which frames the bridge moves itself, and the frames it writes.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "gateway/hubs/small_frame.hpp"

namespace duskhaven::gateway {
namespace {

using Result = SmallFrameScan::Result;

// A frame with a 7-bit or 16-bit length, masked with a fixed key when `masked`.
std::string frame(unsigned char first_byte, const std::string& payload, bool masked, bool long_form = false) {
  // The caller's first byte goes out unchanged, so each case sets the FIN bit, reserved bits and
  // opcode itself; for example, 0x81 is a final text frame and 0x01 is a first fragment.
  std::string bytes{static_cast<char>(first_byte)};
  const char mask_bit = masked ? '\x80' : '\0';
  // Payloads under 126 bytes store their size in the 7-bit field. long_form forces the 16-bit form
  // even when the payload is short, which the scan must reject, as the "abc" case shows.
  if (payload.size() < 126 && !long_form) {
    bytes += static_cast<char>(mask_bit | static_cast<char>(payload.size()));
  } else {
    // The marker 126 means a 16-bit length follows, high byte first; for a 300-byte payload the
    // two bytes are 0x01 and 0x2c.
    bytes += static_cast<char>(mask_bit | 126);
    bytes += static_cast<char>(payload.size() >> 8);
    bytes += static_cast<char>(payload.size() & 0xff);
  }
  const char key[4] = {'\x0a', '\x1b', '\x2c', '\x3d'};
  if (masked) bytes.append(key, 4);
  // Masking XORs payload byte i with key[i % 4]. Unmasked frames XOR with 0, which leaves each
  // byte as it was.
  for (std::size_t i = 0; i < payload.size(); ++i) bytes += static_cast<char>(payload[i] ^ (masked ? key[i % 4] : 0));
  return bytes;
}

TEST(SmallFrame, OnlyWholeValidSmallDataFramesAreTakenAndOthersStayAsTheyCame) {
  const std::string largest(LARGEST_SMALL_FRAME, 'b');
  const struct {
    const char* name;
    std::string bytes;
    bool masked;
    Result result;
    // For needs_more, needed is the full byte count the scan wants. One byte needs the 2-byte
    // basic header. The masked 16-bit header is 2 + 2 + 4 = 8 bytes. A masked "hello" frame needs
    // 2 + 4 + 5 = 11 bytes.
    std::size_t needed;  // for needs_more
  } cases[] = {
      {"text from a page", frame(0x81, "héllo", true), true, Result::whole, 0},
      {"binary from a service", frame(0x82, std::string("\0\xff", 2), false), false, Result::whole, 0},
      {"16-bit length, largest", frame(0x82, largest, false), false, Result::whole, 0},
      {"one byte over", frame(0x82, largest + "b", false), false, Result::not_small, 0},
      {"16-bit length for a short payload", frame(0x82, "abc", false, true), false, Result::not_small, 0},
      {"first fragment", frame(0x01, "frag", true), true, Result::not_small, 0},
      {"continuation", frame(0x80, "frag", true), true, Result::not_small, 0},
      {"ping", frame(0x89, "p", true), true, Result::not_small, 0},
      {"close", frame(0x88, "", false), false, Result::not_small, 0},
      {"reserved bit", frame(0xc1, "x", true), true, Result::not_small, 0},
      {"unmasked from a page", frame(0x81, "x", false), true, Result::not_small, 0},
      {"masked from a service", frame(0x81, "x", true), false, Result::not_small, 0},
      {"text that is not UTF-8", frame(0x81, "ok \xff", true), true, Result::not_small, 0},
      {"one byte", frame(0x81, "x", true).substr(0, 1), true, Result::needs_more, 2},
      {"header cut", frame(0x82, largest, true).substr(0, 3), true, Result::needs_more, 8},
      {"payload cut", frame(0x81, "hello", true).substr(0, 8), true, Result::needs_more, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Whole and rejected cases get four trailing bytes, so a whole frame must report only its own
    // size and not swallow the next frame's bytes.
    std::string bytes = c.bytes + "next";
    // Cut frames are scanned exactly as cut, so needed is measured against a buffer that truly
    // ends early.
    if (c.result == Result::needs_more) bytes = c.bytes;
    // A copy taken before the scan lets the test check that rejected and partial input comes back
    // byte for byte.
    const std::string received = bytes;
    const auto scan = scan_small_frame(bytes, c.masked);
    EXPECT_EQ(scan.result, c.result);
    if (c.result == Result::needs_more) {
      EXPECT_EQ(scan.needed, c.needed);
    }
    if (c.result == Result::whole) {
      // The reported size covers only the frame, so the appended "next" must be left over.
      EXPECT_EQ(scan.size, c.bytes.size());
    } else {
      EXPECT_EQ(bytes, received);  // still masked, for the WebSocket layer to read
    }
  }
}

TEST(SmallFrame, WrittenFramesReadBackAsTheMessage) {
  for (const bool masked : {false, true}) {
    // 125 is the largest 7-bit length and 126 the smallest 16-bit one, so both header forms are
    // written and read back, along with empty and largest payloads.
    for (const std::size_t size : {std::size_t{0}, std::size_t{125}, std::size_t{126}, LARGEST_SMALL_FRAME}) {
      SCOPED_TRACE(std::to_string(size) + (masked ? " masked" : ""));
      const std::string message(size, 'm');
      // payload is kept apart from message, so the final comparison is made against the original
      // text whatever framing does to payload.
      std::string payload = message;
      std::array<char, LONGEST_FRAME_HEADER> header;
      // The returned count says how much of the fixed-size header array holds the header; only
      // that part is put before the payload.
      const auto header_size = frame_small_message(header, true, payload, masked);
      std::string written = std::string(header.data(), header_size) + payload;
      const auto scan = scan_small_frame(written, masked);
      ASSERT_EQ(scan.result, Result::whole);
      EXPECT_TRUE(scan.text);
      EXPECT_EQ(scan.size, written.size());
      EXPECT_EQ(std::string(scan.payload.data(), scan.payload.size()), message);
    }
  }
}

} // namespace
} // namespace duskhaven::gateway
