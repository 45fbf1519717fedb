// libFuzzer target: service response heads through the response parser and back out as the
// head the page gets. Nothing may throw, and every written line is one clean header line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gateway/http/response_parser.hpp"
#include "gateway/http/status_line.hpp"
#include "gateway/proxy/proxy_headers.hpp"
#include "header_lines.hpp"

using namespace duskhaven::gateway;
using duskhaven::gateway::testing::clean_lines;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says whether the answer is to a HEAD request.
  const bool head_request = data[0] & 1;
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  ResponseParser parser;
  parser.header_limit(256 * 1024);
  parser.body_limit(boost::none);
  parser.skip(head_request);
  boost::beast::error_code ec;
  while (!bytes.empty() && !parser.is_header_done()) {
    const auto used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) break;
    if (used == 0) return 0;  // needs more than there is
    bytes.remove_prefix(used);
  }
  if (!parser.is_header_done()) return 0;

  const auto& reply = parser.get();
  const unsigned status = reply.result_int();
  if (status > 999) std::abort();
  if (status < 100) return 0;  // the proxy refuses such an answer
  std::string head;
  append_status_line(head, 11, status);
  if (!head.starts_with("HTTP/1.1 " + std::to_string(status) + " ") || !head.ends_with("\r\n")) std::abort();
  std::string fields;
  copy_response_headers(reply, fields);
  if (!clean_lines(fields)) std::abort();
  return 0;
}
