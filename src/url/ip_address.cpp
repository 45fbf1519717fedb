/*
 * Implements the lenient host address grammar: dotted IPv4 in one to four parts with decimal,
 * octal or hex numbers, and IPv6 with one "::" compression and an optional dotted IPv4 tail. Both
 * forms have serialisations to compare in. IPv4 parsing splits on dots, while IPv6 parsing walks
 * characters and fills eight 16-bit pieces. Serialisation writes dotted decimal, or lower-case hex
 * with the first longest zero run compressed.
 */
#include "url/ip_address.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace duskhaven::url {
namespace {

// Always yields at least one part, and empty parts are kept; e.g. "1..2." gives "1", "", "2" and
// "".
std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

int digit_value(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  // Letters beyond the radix and any other character give -1; e.g. '8' in radix 8 fails.
  return value < radix ? value : -1;
}

// A number too large for 64 bits saturates: it fails the range checks all the same.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part, as between two dots, is not a number.
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" with nothing after it leaves empty text and parses as zero. A lone "0" is read as
  // decimal, and "08" fails as octal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : input) {
    const int digit = digit_value(c, radix);
    if (digit < 0) return std::nullopt;
    // Comparing before multiplying detects overflow and pins the value at the maximum instead of
    // wrapping.
    value = value > (max - digit) / radix ? max : value * radix + digit;
  }
  return value;
}

int hex_digit(char c) { return digit_value(c, 16); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses the dotted IPv4 tail of an IPv6 address into pieces[at] and pieces[at + 1].
bool parse_ipv4_in_ipv6(std::string_view input, Ipv6Address& pieces, std::size_t at) {
  // The tail needs two pieces, so it must start at index 6 or lower.
  if (at > 6) return false;
  int numbers_seen = 0;
  std::size_t i = 0;
  while (i < input.size()) {
    if (numbers_seen > 0) {
      if (input[i] != '.' || numbers_seen >= 4) return false;
      ++i;
    }
    if (i >= input.size() || !is_digit(input[i])) return false;
    int value = -1;
    while (i < input.size() && is_digit(input[i])) {
      const int digit = input[i] - '0';
      // A digit after a leading zero is rejected, so "01" fails while "0" alone is accepted.
      if (value == 0) return false;  // no leading zeros
      value = value < 0 ? digit : value * 10 + digit;
      if (value > 255) return false;
      ++i;
    }
    // Two numbers are packed into each piece, the first as the high byte; e.g. "192.168" gives
    // 0xC0A8.
    pieces[at] = static_cast<std::uint16_t>(pieces[at] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++at;
  }
  // A tail with fewer than four numbers fails.
  return numbers_seen == 4;
}

} // namespace

bool ends_in_number(std::string_view host) {
  auto parts = split_on_dots(host);
  if (parts.back().empty()) {
    // An empty host does not end in a number; a single trailing dot is dropped otherwise.
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // An all-digit label counts without parsing. For example, "a.09" counts even though octal
  // parsing of "09" fails, so parse_ipv4 later rejects the host.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  // Otherwise a hex or octal form counts, e.g. "0x1f"; "0x" alone counts too because it parses as
  // zero.
  return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseError{"IPv4 address with more than four parts"});
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::unexpected(ParseError{"invalid IPv4 address"});
    numbers.push_back(*number);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::unexpected(ParseError{"IPv4 address part out of range"});
  }
  // The last part fills the bytes the other parts leave. With two parts it must be below 2^24, and
  // with four below 256.
  const std::size_t last_bytes = 5 - numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * last_bytes))) {
    return std::unexpected(ParseError{"IPv4 address part out of range"});
  }
  std::uint64_t address = numbers.back();
  // For example, "127.1" gives 127 shifted left 24 bits plus 1, which is 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

std::expected<Ipv6Address, ParseError> parse_ipv6(std::string_view input) {
  const auto invalid = [] { return std::unexpected(ParseError{"invalid IPv6 address"}); };
  Ipv6Address pieces{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t i = 0;
  // A leading colon is only valid as "::". Compression is marked at index 1, and the next piece is
  // written there.
  if (input.starts_with(':')) {
    if (!input.starts_with("::")) return invalid();
    i = 2;
    compress = piece_index = 1;
  }
  while (i < input.size()) {
    if (piece_index == 8) return invalid();
    // A colon at the start of a piece is the second of a "::" whose first colon was consumed after
    // the previous piece. A second compression fails.
    if (input[i] == ':') {
      if (compress) return invalid();
      ++i;
      compress = ++piece_index;
      continue;
    }
    std::uint16_t value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece. A fifth leaves i on a digit, which the checks below
    // reject.
    while (length < 4 && i < input.size() && hex_digit(input[i]) >= 0) {
      value = static_cast<std::uint16_t>(value * 0x10 + hex_digit(input[i]));
      ++i;
      ++length;
    }
    // A dot means the digits just read begin a dotted IPv4 tail. Parsing restarts at those digits,
    // and the tail fills two pieces and ends the address.
    if (i < input.size() && input[i] == '.') {
      if (length == 0 || !parse_ipv4_in_ipv6(input.substr(i - length), pieces, piece_index)) return invalid();
      piece_index += 2;
      i = input.size();
      break;
    }
    if (i < input.size() && input[i] == ':') {
      ++i;
      // A single trailing colon, as in "1:", fails.
      if (i == input.size()) return invalid();
    } else if (i < input.size()) {
      return invalid();
    }
    pieces[piece_index++] = value;
  }
  if (compress) {
    // Move the pieces after the compression to the end; zeros fill the gap.
    std::size_t swaps = piece_index - *compress;
    // For example, in "1::2" compress is 1 and piece_index 2, so one piece moves: pieces[7] takes
    // 2 and pieces[1] becomes 0.
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without compression, exactly eight pieces are required.
    return invalid();
  }
  return pieces;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of at least two zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is never compressed. The strict comparison below keeps
  // the first of equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end == i ? i + 1 : end;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The compressed run writes "::" at the start, or ":" after the previous piece's own colon.
    // Zeros after it are then skipped; e.g. {1,0,0,0,0,0,0,1} gives "1::1".
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    // Hex digits are prepended from the lowest nibble, and a zero piece still writes "0".
    for (std::uint16_t v = address[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), digits[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

} // namespace duskhaven::url
