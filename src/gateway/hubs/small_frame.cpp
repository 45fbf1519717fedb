/*
 * Reads and writes WebSocket text or binary messages that fit in a single frame, working directly
 * on byte buffers. It uses the WebSocket layer's masking, random and UTF-8 helpers, so a frame
 * accepted here is one that layer would accept too. scan_small_frame checks the header in stages
 * and reports needs_more with the byte count known so far. It unmasks a qualifying payload in
 * place. frame_small_message writes the header for the other direction and masks its payload in
 * place.
 */
#include "gateway/hubs/small_frame.hpp"

#include <boost/beast/websocket/detail/mask.hpp>
#include <boost/beast/websocket/detail/prng.hpp>
#include <boost/beast/websocket/detail/utf8_checker.hpp>

#include <cstdint>

namespace duskhaven::gateway {

namespace {

namespace detail = boost::beast::websocket::detail;

constexpr unsigned char FIN = 0x80;
constexpr unsigned char RESERVED_BITS = 0x70;
constexpr unsigned char OPCODE = 0x0f;
constexpr unsigned char TEXT = 0x1;
constexpr unsigned char BINARY = 0x2;
constexpr unsigned char MASK_BIT = 0x80;
// A 7-bit length of 126 means a 16-bit length follows; 127, the 64-bit form, is never accepted
// here.
constexpr unsigned char LENGTH_16 = 126;

void mask(std::span<char> payload, std::uint32_t key) {
  detail::prepared_key prepared;
  detail::prepare_key(prepared, key);
  detail::mask_inplace(boost::asio::mutable_buffer{payload.data(), payload.size()}, prepared);
}

std::uint32_t fresh_key() {
  // Draws until a nonzero key comes out, so a frame written here never carries a zero key.
  const auto generate = detail::make_prng(true);
  for (;;)
    if (const auto key = generate()) return key;
}

} // namespace

SmallFrameScan scan_small_frame(std::span<char> bytes, bool masked) {
  SmallFrameScan scan;
  if (bytes.size() < 2) {
    scan.result = SmallFrameScan::Result::needs_more;
    scan.needed = 2;
    return scan;
  }
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  const unsigned char opcode = first & OPCODE;
  // One whole message, no extension bits, and masked exactly when the peer must mask.
  if ((first & FIN) == 0 || (first & RESERVED_BITS) != 0 || (opcode != TEXT && opcode != BINARY) ||
      ((second & MASK_BIT) != 0) != masked)
    return scan;
  const unsigned char short_length = second & ~MASK_BIT;
  if (short_length > LENGTH_16) return scan;
  // Example: a masked frame with short length 126 has a header of 2 + 2 + 4 = 8 bytes; an unmasked
  // frame with short length 5 has 2.
  const std::size_t header = 2 + (short_length == LENGTH_16 ? 2 : 0) + (masked ? 4 : 0);
  if (bytes.size() < header) {
    scan.result = SmallFrameScan::Result::needs_more;
    scan.needed = header;
    return scan;
  }
  std::size_t length = short_length;
  if (short_length == LENGTH_16) {
    // Big-endian: the bytes 0x01 0x00 give 256.
    length = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[2])) << 8) |
             static_cast<unsigned char>(bytes[3]);
    // The layer refuses a length that would have fitted a shorter form.
    if (length < LENGTH_16) return scan;
  }
  if (length > LARGEST_SMALL_FRAME) return scan;
  if (bytes.size() < header + length) {
    scan.result = SmallFrameScan::Result::needs_more;
    scan.needed = header + length;
    return scan;
  }
  const auto payload = bytes.subspan(header, length);
  std::uint32_t key = 0;
  if (masked) {
    // The 4-byte key sits just before the payload, at the end of the header.
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(bytes.data() + header - 4);
    // The layer's own order: the key's first byte lowest.
    key = key_bytes[0] | (key_bytes[1] << 8) | (key_bytes[2] << 16) | (static_cast<std::uint32_t>(key_bytes[3]) << 24);
    mask(payload, key);
  }
  // UTF-8 is checked only after unmasking, because the masked bytes are not the text.
  if (opcode == TEXT && !detail::check_utf8(payload.data(), payload.size())) {
    if (masked) mask(payload, key);  // as it came, for the layer to refuse
    return scan;
  }
  scan.result = SmallFrameScan::Result::whole;
  scan.text = opcode == TEXT;
  scan.size = header + length;
  scan.payload = payload;
  return scan;
}

std::size_t frame_small_message(std::array<char, LONGEST_FRAME_HEADER>& header, bool text,
                                std::span<char> payload, bool masked) {
  std::size_t size = 0;
  header[size++] = static_cast<char>(FIN | (text ? TEXT : BINARY));
  const unsigned char mask_bit = masked ? MASK_BIT : 0;
  // Sizes up to 125 fit in the second byte; larger ones use the 16-bit form, so payloads must fit
  // 16 bits.
  if (payload.size() < LENGTH_16) {
    header[size++] = static_cast<char>(mask_bit | payload.size());
  } else {
    header[size++] = static_cast<char>(mask_bit | LENGTH_16);
    header[size++] = static_cast<char>(payload.size() >> 8);
    header[size++] = static_cast<char>(payload.size() & 0xff);
  }
  if (masked) {
    const std::uint32_t key = fresh_key();
    // Low byte first, the same order scan_small_frame reads, so a frame built here scans back with
    // the same key.
    for (int i = 0; i < 4; ++i) header[size++] = static_cast<char>((key >> (8 * i)) & 0xff);
    mask(payload, key);
  }
  return size;
}

} // namespace duskhaven::gateway
