// The service's body framing: read within the same bounds as the page's, refused where it can
// never end, and the head passed on before any of the body.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "proxy_fixture.hpp"

namespace duskhaven::gateway::testing {
namespace {

using namespace std::chrono_literals;

// A figure of the process's memory from /proc/self/status, in KiB.
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return 0;
}

// How far the peak resident size has grown past the resident size of the last call, in KiB;
// each call starts a new peak.
long peak_growth_kib() {
  static long start = 0;
  const long growth = status_kib("VmHWM:") - start;
  std::ofstream("/proc/self/clear_refs") << "5";
  start = status_kib("VmRSS:");
  return growth;
}

TEST_F(ProxyTest, ServiceChunkFramingIsBoundedAndEndsInCrLf) {
  const std::string head = "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string unreachable = "Duskhaven is currently unreachable.";
  constexpr std::size_t ENDLESS = 64 * 1024 * 1024;
  const struct {
    std::string name;
    Reply reply;
    int status;
    std::string body;  // the complete body; when the response breaks, what came before the close
    bool page_kept;    // the response is complete and the page connection stays open
  } cases[] = {
      {"endless chunk extension", {.pieces = {head, "1;e="}, .endless = std::string(64 * 1024, 'e'),
                                   .endless_bytes = ENDLESS}, 200, "", false},
      {"endless size field", {.pieces = {head}, .endless = std::string(64 * 1024, '0'), .endless_bytes = ENDLESS},
       200, "", false},
      {"endless trailer section", {.pieces = {head, "5\r\nhello\r\n0\r\nX-Trailer: "},
                                   .endless = std::string(64 * 1024, 't'), .endless_bytes = ENDLESS},
       200, "5\r\nhello\r\n", false},
      {"bare LF lines with the head", {{head + "5\nhello\n0\n\n", Reply::HOLD}}, 502, unreachable, true},
      {"bare LF ending the trailers with the head", {{head + "5\r\nhello\r\n0\r\n\n", Reply::HOLD}}, 502,
       unreachable, true},
      {"bare LF after the head", {{head + "5\r\nhello\r\n", "0\n\n", Reply::HOLD}}, 200, "5\r\nhello\r\n", false},
  };
  const std::string failure_line =
      "Varnholt desktop gateway request failed: error sending request for url (" + service.origin() + "/api/x)\n";
  for (const auto& c : cases) {
    service.respond([&](const ReceivedRequest& r) {
      // Other answers end their connections, so that none stays open in the gateway's pool.
      return r.target == "/api/x" ? c.reply
                                  : Reply{{raw_response(200, "Connection: close\r\n", "at " + r.target)}, true};
    });
    peak_growth_kib();
    ::testing::internal::CaptureStderr();
    PageConnection page(gateway.port());
    page.send(keep_alive_request("GET /api/x", gateway.host()));
    // Read until the answer is complete or the gateway closed; a second of silence ends it too.
    const std::string first = page.read_until(c.page_kept ? c.body : "never sent");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.status == 502 ? failure_line : "") << c.name;
    // Far less than the service offered stayed with the gateway.
    EXPECT_LT(peak_growth_kib(), 16 * 1024) << c.name;
    const auto response = parse_response(first);
    ASSERT_TRUE(response) << c.name << ": " << first;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_EQ(page.peer_closed(), !c.page_kept) << c.name;
    if (c.page_kept)
      EXPECT_EQ(response->body, c.body) << c.name;
    else
      EXPECT_TRUE(first.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << first;
    // The service's connection is let go; the gateway serves on.
    EXPECT_TRUE(eventually([&] { return service.open_connections() == 0; })) << c.name;
    const auto fresh = fetch("GET /api/fresh");
    ASSERT_TRUE(fresh) << c.name;
    EXPECT_EQ(fresh->body, "at /api/fresh") << c.name;
  }
}

TEST_F(ProxyTest, TheHeadReachesThePageWhileTheServiceHoldsTheBody) {
  const struct {
    std::string name;
    std::string head, body;  // as the service sends them
    std::string page_body;   // as the page gets the body
  } cases[] = {
      {"chunked", "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n",
       "5\r\nhello\r\n0\r\n\r\n"},
      {"with a length", "HTTP/1.1 200 X\r\nContent-Length: 5\r\n\r\n", "hello", "hello"},
      {"chunked, the first chunk's line begun", "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n5",
       "\r\nhello\r\n0\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    service.hold();
    service.respond([&](const ReceivedRequest&) { return Reply{{c.head, Reply::HOLD, c.body}}; });
    PageConnection page(gateway.port());
    page.send(keep_alive_request("GET /api/think", gateway.host()));
    const std::string head = page.read_until("\r\n\r\n");
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << ": " << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << c.name << ": " << head;
    service.release();
    EXPECT_EQ(page.read_until(c.page_body).substr(head.size()), c.page_body) << c.name;
  }
}

} // namespace
} // namespace duskhaven::gateway::testing
