// The listener, the accept loop and the connection loop, over real sockets.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace duskhaven::gateway::testing {
namespace {

// Each test's store holds one page of 19 bytes; because the fake store falls back to
// "/index.html", any target such as "/a" gets that same page.
std::shared_ptr<FakeAssetStore> page_store() {
  return std::make_shared<FakeAssetStore>(
      std::map<std::string, std::string, std::less<>>{{"/index.html", "<!doctype html>page"}});
}

// `extra` must be whole header lines, each ending in CRLF; the final CRLF closes the head, so
// several results can be joined into one pipelined write.
std::string get(const RunningGateway& gateway, std::string_view target, std::string_view extra = {},
                std::string_view version = "HTTP/1.1") {
  return std::string("GET ") + std::string(target) + " " + std::string(version) +
         "\r\nHost: " + gateway.host() + "\r\n" + std::string(extra) + "\r\n";
}

TEST(GatewayStart, ReturnsBaseUrlOfTheBoundLoopbackPort) {
  RunningGateway gateway{page_store()};
  EXPECT_EQ(gateway.base_url, "http://127.0.0.1:" + std::to_string(gateway.port()));
  EXPECT_NE(gateway.port(), 0);
}

TEST(GatewayStart, TakenPortFailsAtOnceWithTheSystemText) {
  RunningGateway first{page_store()};
  Runtime runtime{1};
  auto second = start_gateway(runtime, page_store(), {.port = first.port()});
  ASSERT_FALSE(second.has_value());
  // The start fails straight away with the system's own error text, without any connection being
  // tried.
  EXPECT_EQ(second.error().message, "Address already in use (os error 98)");
}

// The second start binds the same port while the first gateway's closed connection still lingers
// on it, and it must succeed.
TEST(GatewayStart, RestartsOnItsPortWhileClosedConnectionsLinger) {
  std::uint16_t port = 0;
  {
    RunningGateway first{page_store()};
    port = first.port();
    // The gateway closes this connection itself, which leaves it in TIME_WAIT on the port.
    exchange_raw(port, get(first, "/", "Connection: close\r\n"));
  }
  Runtime runtime{1};
  const auto restarted = start_gateway(runtime, page_store(), {.port = port});
  EXPECT_TRUE(restarted.has_value()) << restarted.error().message;
}

// Only the IPv4 loopback is bound, so a connect to ::1 on the same port must fail.
TEST(GatewayStart, NothingListensOnTheIpv6Loopback) {
  RunningGateway gateway{page_store()};
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(gateway.port());
  address.sin6_addr = in6addr_loopback;
  EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

TEST(Connection, KeepAliveServesRequestsOneAfterAnother) {
  RunningGateway gateway{page_store()};
  // Both requests go out in one write; the first keeps the connection by HTTP/1.1 default, and the
  // second's Connection: close makes the server close, so exchange_raw returns without waiting out
  // its timeout.
  const auto bytes = exchange_raw(gateway.port(), get(gateway, "/") + get(gateway, "/a", "Connection: close\r\n"));
  const auto first = parse_response(bytes);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_TRUE(first->header("date"));
  EXPECT_EQ(first->header("content-length"), "19");
  // Searching from offset 1 skips the first status line and finds where the second response
  // starts.
  const auto second_start = bytes.find("HTTP/1.1", 1);
  ASSERT_NE(second_start, std::string::npos) << bytes;
  const auto second = parse_response(std::string_view(bytes).substr(second_start));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->header("connection"), "close");
}

TEST(Connection, Http10ClosesUnlessAskedToKeepAlive) {
  RunningGateway gateway{page_store()};
  const auto closed = exchange_raw(gateway.port(), get(gateway, "/", {}, "HTTP/1.0") + get(gateway, "/", {}, "HTTP/1.0"));
  // Without keep-alive the server closes after the first HTTP/1.0 reply, so no second status line
  // follows offset 0.
  EXPECT_EQ(closed.find("HTTP/1.0 200", 1), std::string::npos);
  EXPECT_TRUE(closed.starts_with("HTTP/1.0 200"));

  const auto kept = exchange_raw(
      gateway.port(), get(gateway, "/", "Connection: keep-alive\r\n", "HTTP/1.0") + get(gateway, "/", {}, "HTTP/1.0"));
  // Once keep-alive is asked for, the second request on the same connection is answered too.
  EXPECT_NE(kept.find("HTTP/1.0 200", 1), std::string::npos) << kept;
}

TEST(Connection, LargeHeaderSectionsPassAndOversizedOnesAre431) {
  RunningGateway gateway{page_store()};
  // Each cookie line is about 32 KiB, so the header section totals about 64 KiB, and the request
  // must still be accepted.
  const std::string half = std::string(32 * 1024, 'c') + "\r\n";
  const std::string cookie = "Cookie: a=" + half + "Cookie: b=" + half;
  const auto ok = parse_response(exchange_raw(gateway.port(), get(gateway, "/", cookie + "Connection: close\r\n")));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  // A single 200 KiB header line is refused with 431, and the refusal still carries a Date header.
  const std::string huge = "Cookie: s=" + std::string(200 * 1024, 'c') + "\r\n";
  const auto refused = parse_response(exchange_raw(gateway.port(), get(gateway, "/", huge)));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 431);
  EXPECT_TRUE(refused->header("date"));

  // A single 70 KiB value is refused, even though two 32 KiB values were accepted above.
  const std::string one_value = "Cookie: s=" + std::string(70 * 1024, 'c') + "\r\n";
  const auto value_refused = parse_response(exchange_raw(gateway.port(), get(gateway, "/", one_value)));
  ASSERT_TRUE(value_refused);
  EXPECT_EQ(value_refused->status, 431);

  // An oversized request line also gets 431 rather than 400.
  const auto long_line = parse_response(exchange_raw(gateway.port(), get(gateway, "/" + std::string(200 * 1024, 'a'))));
  ASSERT_TRUE(long_line);
  EXPECT_EQ(long_line->status, 431);
}

TEST(Connection, MalformedRequestsGet400AndTheConnectionCloses) {
  RunningGateway gateway{page_store()};
  const std::string host = "Host: " + gateway.host() + "\r\n";
  // Each case breaks a different rule: a malformed request line, an unknown version, a control
  // byte or a NUL in the target (its length is given so the literal is not cut at the NUL), two
  // conflicting Content-Length values, a space in a header name, and Content-Length together with
  // chunked encoding.
  for (const std::string& request : std::vector<std::string>{
           "garbage\r\n\r\n",
           "GET / HTTP/9.9\r\n" + host + "\r\n",
           "GET /\x01 HTTP/1.1\r\n" + host + "\r\n",
           std::string("GET /a\0b HTTP/1.1\r\n", 19) + host + "\r\n",
           "GET / HTTP/1.1\r\n" + host + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab",
           "GET / HTTP/1.1\r\n" + host + "Bad Header: x\r\n\r\n",
           "POST / HTTP/1.1\r\n" + host + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       }) {
    // A valid request follows each bad one in the same write; finding no 200 in the bytes shows
    // that the server closed after the 400 instead of reading on.
    const auto bytes = exchange_raw(gateway.port(), request + get(gateway, "/"));
    const auto response = parse_response(bytes);
    ASSERT_TRUE(response) << request;
    EXPECT_EQ(response->status, 400) << request;
    EXPECT_TRUE(response->header("date")) << request;
    EXPECT_EQ(bytes.find("HTTP/1.1 200"), std::string::npos) << request;
  }
}

TEST(Connection, UnusualMethodsReachTheFallbackNotARouterAnswer) {
  RunningGateway gateway{page_store()};
  const auto response = parse_response(exchange_raw(
      gateway.port(), "PROPFIND /anything HTTP/1.1\r\nHost: " + gateway.host() + "\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(response);
  // An unknown method gets 405 without an Allow header.
  EXPECT_EQ(response->status, 405);
  EXPECT_FALSE(response->header("allow"));
}

} // namespace
} // namespace duskhaven::gateway::testing

namespace duskhaven::gateway::testing {
namespace {

TEST(AcceptLoop, OutOfDescriptorsPausesOneSecondAndRecovers) {
  RunningGateway gateway{std::make_shared<FakeAssetStore>(
      std::map<std::string, std::string, std::less<>>{{"/index.html", "page"}})};
  // A request on each worker first, so that what a worker makes with its first connection is not
  // made while descriptors are out (the sanitizers' own checks need descriptors).
  const std::string warm_up = "GET / HTTP/1.1\r\nHost: " + gateway.host() + "\r\nConnection: close\r\n\r\n";
  // Two requests, one for each of the two workers that RunningGateway's runtime is built with.
  for (int worker = 0; worker < 2; ++worker)
    ASSERT_TRUE(exchange_raw(gateway.port(), warm_up).starts_with("HTTP/1.1 200"));
  // The gateway closes those connections' descriptors after answering: let it, so that none
  // frees up below the limit set next.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The client socket is opened before the limit drops, because once it drops no descriptor can be
  // made in this process.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  rlimit normal{};
  ::getrlimit(RLIMIT_NOFILE, &normal);
  // dup returns the lowest free descriptor number; setting the soft limit to that number blocks
  // every new descriptor, e.g. with 0 to 9 in use, dup gives 10 and a limit of 10 allows none.
  const int lowest_free = ::dup(0);
  ::close(lowest_free);
  // From here no descriptor can be opened: the server's accept fails with EMFILE.
  const rlimit exhausted{static_cast<rlim_t>(lowest_free), normal.rlim_max};
  ::setrlimit(RLIMIT_NOFILE, &exhausted);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(gateway.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: " + gateway.host() + "\r\nConnection: close\r\n\r\n";
  ::send(client, request.data(), request.size(), MSG_NOSIGNAL);
  // The pause lets the server's accept fail while the limit holds; restoring the limit afterwards
  // lets its retry succeed.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::setrlimit(RLIMIT_NOFILE, &normal);

  // The time is counted from after the limit is restored, about 100 ms into the server's
  // one-second pause, so about 900 ms is expected; the bounds leave slack.
  const auto start = std::chrono::steady_clock::now();
  pollfd poller{client, POLLIN, 0};
  ASSERT_EQ(::poll(&poller, 1, 3000), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  // A zeroed 16-byte buffer that receives at most 15 bytes keeps its final NUL, and 15 bytes hold
  // exactly "HTTP/1.1 200 OK".
  char reply[16] = {};
  ASSERT_GT(::recv(client, reply, sizeof reply - 1, 0), 0);
  EXPECT_STREQ(reply, "HTTP/1.1 200 OK");
  EXPECT_GT(waited, std::chrono::milliseconds(500));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
  ::close(client);
}

} // namespace
} // namespace duskhaven::gateway::testing
