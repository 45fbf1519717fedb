// Request bodies framed in every way a page may frame them: what the gateway can honour reaches
// the service once, what it cannot is refused and the connection closed before any of its bytes
// could be read as a next request.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "proxy/proxy_fixture.hpp"

namespace duskhaven::gateway::testing {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

TEST_F(ProxyTest, RequestFramingIsForwardedOnceOrRefused) {
  service.respond([](const ReceivedRequest& r) { return Reply{{raw_response(200, "", "at " + r.target)}}; });
  const std::string head = "POST /api/framing HTTP/1.1\r\nHost: " + gateway.host() + "\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string hello_chunks = "5\r\nhello\r\n0\r\n\r\n";
  struct Forwarded {
    Strings content_length, transfer_encoding;
  };
  const struct {
    std::string name;
    std::vector<std::string> pieces;  // sent one after another, the page pausing between them
    int status;
    std::optional<Forwarded> forwarded;  // what the service gets; nothing for a refusal
  } cases[] = {
      {"chunked", {chunked + hello_chunks}, 200, Forwarded{{}, {"chunked"}}},
      {"chunked in other letter case", {head + "Transfer-Encoding: Chunked\r\n\r\n" + hello_chunks}, 200,
       Forwarded{{}, {"chunked"}}},
      {"chunked with a trailer", {chunked + "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n"}, 200, Forwarded{{}, {"chunked"}}},
      {"chunks arriving byte by byte", {chunked + "5", "\r", "\nhel", "lo\r", "\n0\r\n", "\r", "\n"}, 200,
       Forwarded{{}, {"chunked"}}},
      {"length list of equal values", {head + "Content-Length: 5, 5\r\n\r\nhello"}, 200, Forwarded{{"5"}, {}}},
      {"equal length fields", {head + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello"}, 200,
       Forwarded{{"5"}, {}}},

      {"identity", {head + "Transfer-Encoding: identity\r\n\r\nhello"}, 501, {}},
      {"chunked, identity", {head + "Transfer-Encoding: chunked, identity\r\n\r\n" + hello_chunks}, 501, {}},
      {"xchunked", {head + "Transfer-Encoding: xchunked\r\n\r\n" + hello_chunks}, 501, {}},
      {"gzip, chunked", {head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + hello_chunks}, 501, {}},
      {"codings in two fields", {head + "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n" + hello_chunks},
       501, {}},
      {"identity with a length", {head + "Transfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nhello"}, 501, {}},

      {"differing length list", {head + "Content-Length: 5, 6\r\n\r\nhello!"}, 400, {}},
      {"differing length fields", {head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"}, 400, {}},
      {"length and chunked", {head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + hello_chunks}, 400, {}},

      {"bare LF in the head", {"POST /api/framing HTTP/1.1\nHost: " + gateway.host() + "\nContent-Length: 5\n\nhello"},
       400, {}},
      {"bare LF after a chunk size", {chunked + "5\nhello\r\n0\r\n\r\n"}, 400, {}},
      {"bare LF arriving alone", {chunked + "5", "\n"}, 400, {}},
      {"bare LF after chunk data", {chunked + "5\r\nhello\n0\r\n\r\n"}, 400, {}},
      {"bare LF after the last chunk", {chunked + "5\r\nhello\r\n0\n\r\n"}, 400, {}},
      {"bare LF ending the trailers", {chunked + "5\r\nhello\r\n0\r\n\n"}, 400, {}},
      {"bare LF ending a trailer", {chunked + "5\r\nhello\r\n0\r\nX-Sum: 1\n\r\n"}, 400, {}},
      {"chunk line without end", {chunked + "5;" + std::string(140 * 1024, 'x')}, 400, {}},
  };
  for (const auto& c : cases) {
    const std::size_t forwarded_before = service.requests().size();
    PageConnection page(gateway.port());
    for (const auto& piece : c.pieces) {
      page.send(piece);
      std::this_thread::sleep_for(5ms);
    }
    const std::string first = page.read_until(c.forwarded ? "at /api/framing" : "never sent");
    const auto response = parse_response(first);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name << ": " << first;
    EXPECT_TRUE(response->header("date")) << c.name;

    if (c.forwarded) {
      ASSERT_EQ(service.requests().size(), forwarded_before + 1) << c.name;
      const auto received = service.requests().back();
      EXPECT_EQ(received.values("content-length"), c.forwarded->content_length) << c.name;
      EXPECT_EQ(received.values("transfer-encoding"), c.forwarded->transfer_encoding) << c.name;
      EXPECT_EQ(received.body, "hello") << c.name;
      // The connection goes on with the page's next request, nothing of the body in between.
      page.send("GET /api/next HTTP/1.1\r\nHost: " + gateway.host() + "\r\n\r\n");
      const std::string next = page.read_until("at /api/next").substr(first.size());
      EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << ": " << next;
      EXPECT_TRUE(next.ends_with("\r\n\r\nat /api/next")) << c.name << ": " << next;
    } else {
      EXPECT_TRUE(page.peer_closed()) << c.name;
      EXPECT_EQ(response->header("connection"), "close") << c.name;
      EXPECT_EQ(first.find("HTTP/1.1", 1), std::string::npos) << c.name << ": " << first;
      EXPECT_EQ(service.requests().size(), forwarded_before) << c.name;
    }
    const auto fresh = fetch("GET /api/fresh");
    ASSERT_TRUE(fresh) << c.name;
    EXPECT_EQ(fresh->body, "at /api/fresh") << c.name;
  }
}

TEST_F(ProxyTest, AnHttp10RequestFramedByChunksIsAnsweredThenClosed) {
  service.respond([](const ReceivedRequest& r) { return Reply{{raw_response(200, "", "got " + r.body)}}; });
  const std::string head = "POST /api/framing HTTP/1.0\r\nHost: " + gateway.host() + "\r\nConnection: keep-alive\r\n";
  const struct {
    std::string name, request;
    bool kept;
  } cases[] = {
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false},
      {"with a length", head + "Content-Length: 5\r\n\r\nhello", true},
  };
  for (const auto& c : cases) {
    PageConnection page(gateway.port());
    page.send(c.request);
    const std::string answer = page.read_until(c.kept ? "got hello" : "never sent");
    const auto response = parse_response(answer);
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, 200) << c.name;
    EXPECT_EQ(response->body, "got hello") << c.name;
    EXPECT_EQ(response->header("connection"), c.kept ? std::optional<std::string>("keep-alive") : std::nullopt)
        << c.name;
    EXPECT_EQ(page.peer_closed(), !c.kept) << c.name;
  }
}

} // namespace
} // namespace duskhaven::gateway::testing
