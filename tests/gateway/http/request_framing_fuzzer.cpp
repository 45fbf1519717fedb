// libFuzzer target: page requests through the request parser, fed whole and in pieces, and on to
// the head the service gets. Nothing may throw; both feedings reach the same end with the same
// body; an accepted head carries one framing only, its lines go out clean, and its target
// cannot leave the service's origin.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/http/request_parser.hpp"
#include "gateway/proxy/proxy.hpp"
#include "gateway/proxy/proxy_headers.hpp"
#include "header_lines.hpp"
#include "url/url.hpp"

using namespace duskhaven::gateway;
using duskhaven::gateway::testing::clean_lines;

namespace {

constexpr std::string_view SERVICE = "https://service.test";

enum class End { waiting, refused, done };

struct Outcome {
  End end = End::waiting;
  std::string body;
  std::size_t used = 0;  // bytes of the input the request took
};

// Feeds `input` to `parser` `piece` bytes at a time, as the server's reads would.
Outcome feed_all(RequestParser& parser, std::string_view input, std::size_t piece) {
  Outcome outcome;
  std::string waiting;  // given to the parser and not taken yet
  std::size_t offered = 0;
  std::array<char, 64> body;
  while (!parser.is_done()) {
    beast::error_code ec;
    std::size_t used = 0;
    if (!waiting.empty()) {
      parser.get().body().data = body.data();
      parser.get().body().size = body.size();
      used = parser.feed(boost::asio::buffer(waiting), ec);
      outcome.body.append(body.data(), body.size() - parser.get().body().size);
      waiting.erase(0, used);
      outcome.used += used;
    }
    if (ec && ec != http::error::need_more && ec != http::error::need_buffer) {
      outcome.end = End::refused;
      return outcome;
    }
    if (used != 0 || ec == http::error::need_buffer) continue;
    if (offered == input.size()) return outcome;
    const auto next = input.substr(offered, piece);
    waiting += next;
    offered += next.size();
  }
  outcome.end = End::done;
  return outcome;
}

// Names the broken promise before the crash, for the report.
[[noreturn]] void broken(const char* promise) {
  std::fprintf(stderr, "broken: %s\n", promise);
  std::abort();
}

std::size_t count(const http::fields& fields, http::field name) {
  const auto [first, last] = fields.equal_range(name);
  return static_cast<std::size_t>(std::distance(first, last));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces of the second feeding.
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  RequestParser whole_parser;
  const Outcome whole = feed_all(whole_parser, input, input.size() + 1);
  RequestParser pieces_parser;
  const Outcome pieces = feed_all(pieces_parser, input, piece);
  // The library reads the request line at once on its first call only; later calls wait for the
  // whole head. So a bad request line in the first piece fed whole is refused while the same line
  // fed in pieces still waits for the head's end.
  if (whole.end != pieces.end && !(whole.end == End::refused && pieces.end == End::waiting))
    broken("fed whole and in pieces, the parser reaches the same end");
  if (whole.end == End::done && (whole.body != pieces.body || whole.used != pieces.used))
    broken("fed whole and in pieces, the request has the same body and length");
  if (!whole_parser.is_header_done() || whole.end == End::refused) return 0;

  const auto& head = whole_parser.get();
  const std::size_t codings = count(head, http::field::transfer_encoding);
  if (codings > 1 || (codings == 1) != whole_parser.chunked()) broken("a transfer coding is chunked alone");
  if (const auto length = whole_parser.content_length()) {
    if (count(head, http::field::content_length) != 1 || head[http::field::content_length] != std::to_string(*length))
      broken("a length goes on as one value");
    if (whole.end == End::done && whole.body.size() != *length) broken("a body has its length");
  }

  std::string lines;
  upstream_request_headers(head, SERVICE, lines);
  if (!clean_lines(lines)) broken("the service's header lines are clean");
  const auto target = duskhaven::url::parse(upstream_target_text(SERVICE, head.target()));
  if (target && !target->href().starts_with(std::string(SERVICE) + "/")) broken("the target stays at the service");
  return 0;
}
