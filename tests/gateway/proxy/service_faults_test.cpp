// A misbehaving service and a page that leaves: each fault stays inside its own exchange.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <thread>

#include "proxy_fixture.hpp"

namespace duskhaven::gateway::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(ProxyTest, AMisbehavingServiceHarmsOnlyItsOwnExchange) {
  const std::string many_fields = [] {
    std::string fields;
    for (int i = 0; i < 300; ++i) fields += "X-Field-" + std::to_string(i) + ": " + std::string(1000, 'v') + "\r\n";
    return fields;
  }();
  const struct {
    std::string name, request_line;
    Reply reply;
    int status;          // what the page gets
    std::string body;    // the complete body; when the response breaks, what came before the close
    bool page_kept;      // the response is complete and the page connection stays open
  } cases[] = {
      {"oversized field", "GET /api/x",
       {{"HTTP/1.1 200 X\r\nX-Big: " + std::string(70000, 'a') + "\r\nContent-Length: 2\r\n\r\nok"}}, 502,
       "Duskhaven is currently unreachable.", true},
      {"oversized head", "GET /api/x", {{"HTTP/1.1 200 X\r\n" + many_fields + "Content-Length: 2\r\n\r\nok"}}, 502,
       "Duskhaven is currently unreachable.", true},
      {"bytes past the body", "GET /api/x",
       {{raw_response(200, "", "ok") + raw_response(200, "", "glued")}}, 200, "ok", true},
      {"bytes past the body, later", "GET /api/x", {{raw_response(200, "", "ok"), "HTTP/1.1 200 X\r\n"}}, 200, "ok",
       true},
      {"body after 204", "GET /api/x", {{"HTTP/1.1 204 X\r\n\r\nsurprise"}}, 204, "", true},
      {"body on HEAD", "HEAD /api/x", {{"HTTP/1.1 200 X\r\nContent-Length: 5\r\n\r\nhello"}}, 200, "", true},
      {"bad chunks with the head", "GET /api/x",
       {{"HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"}}, 502,
       "Duskhaven is currently unreachable.", true},
      {"bad chunks after the head", "GET /api/x",
       {{"HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "zz\r\n0\r\n\r\n"}}, 200,
       "5\r\nhello\r\n", false},
      {"status below 100", "GET /api/x", {{"HTTP/1.1 004 X\r\nContent-Length: 2\r\n\r\nok"}}, 502,
       "Duskhaven is currently unreachable.", true},
      {"reset in the head", "GET /api/x", {.pieces = {"HTTP/1.1 200 X\r\nContent-Le"}, .reset = true}, 502,
       "Duskhaven is currently unreachable.", true},
      {"reset in the body", "GET /api/x",
       {.pieces = {"HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nhello"}, .reset = true}, 200, "hello", false},
  };
  const std::string failure_line =
      "Varnholt desktop gateway request failed: error sending request for url (" + service.origin() + "/api/x)\n";
  for (const auto& c : cases) {
    service.respond([&](const ReceivedRequest& r) {
      return r.target == "/api/x" ? c.reply : Reply{{raw_response(200, "", "at " + r.target)}};
    });
    ::testing::internal::CaptureStderr();
    PageConnection page(gateway.port());
    page.send(keep_alive_request(c.request_line, gateway.host()));
    // A complete answer is read to its end, an incomplete one until the gateway closes.
    const std::string first = page.read_until(!c.page_kept ? "never sent" : !c.body.empty() ? c.body : "\r\n\r\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.status == 502 ? failure_line : "") << c.name;
    const auto response = parse_response(first, c.request_line.starts_with("HEAD"));
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;

    if (c.page_kept) {
      // The next request on the same page connection, and so on the same worker, gets its own answer.
      EXPECT_EQ(response->body, c.body) << c.name;
      std::this_thread::sleep_for(20ms);  // bytes the service sends late have arrived
      page.send(keep_alive_request("GET /api/next", gateway.host()));
      const std::string next = page.read_until("at /api/next").substr(first.size());
      EXPECT_TRUE(next.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << ": " << next;
      EXPECT_TRUE(next.ends_with("\r\n\r\nat /api/next")) << c.name << ": " << next;
    } else {
      EXPECT_TRUE(page.peer_closed()) << c.name;
      EXPECT_TRUE(first.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << first;
    }
    // Fresh page connections land on each worker in turn: both serve, each request its own answer.
    for (const char* target : {"/api/fresh1", "/api/fresh2"}) {
      const auto fresh = fetch(std::string("GET ") + target);
      ASSERT_TRUE(fresh) << c.name;
      EXPECT_EQ(fresh->body, std::string("at ") + target) << c.name;
    }
  }
}

TEST_F(ProxyTest, StatusLinesCarryTheRegisteredReasonOrNone) {
  const struct {
    int status;
    std::string line;
  } cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {413, "HTTP/1.1 413 Content Too Large\r\n"},
      {418, "HTTP/1.1 418 \r\n"},
      {299, "HTTP/1.1 299 \r\n"},
      {599, "HTTP/1.1 599 \r\n"},
  };
  for (const auto& c : cases) {
    answer("HTTP/1.1 " + std::to_string(c.status) + " Whatever The Service Says\r\nContent-Length: 0\r\n\r\n");
    const std::string raw = exchange_raw(gateway.port(), request("GET /api/status"));
    EXPECT_TRUE(raw.starts_with(c.line)) << raw;
  }
}

TEST_F(ProxyTest, APageThatLeavesReleasesItsServiceConnectionAtOnce) {
  // The service holds every head back until released, but answers /api/quick at once and
  // closes that connection, so that none of it waits in the gateway's pool.
  service.respond([](const ReceivedRequest& r) {
    if (r.target == "/api/quick") return Reply{{raw_response(200, "Connection: close\r\n", "at " + r.target)}, true};
    return Reply{{Reply::HOLD, raw_response(200, "", "at " + r.target)}};
  });
  {
    std::vector<std::unique_ptr<PageConnection>> pages;
    for (int i = 0; i < 6; ++i) {
      pages.push_back(std::make_unique<PageConnection>(gateway.port()));
      // Half of the pages leave during their second request on the connection.
      if (i % 2 == 1) {
        pages.back()->send(keep_alive_request("GET /api/quick", gateway.host()));
        ASSERT_TRUE(pages.back()->read_until("at /api/quick").ends_with("at /api/quick"));
      }
      pages.back()->send(keep_alive_request("GET /api/slow", gateway.host()));
    }
    ASSERT_TRUE(eventually([&] { return service.requests().size() == 9; }));
    EXPECT_TRUE(eventually([&] { return service.open_connections() == 6; })) << service.open_connections();
    ::testing::internal::CaptureStderr();
  }
  EXPECT_TRUE(eventually([&] { return service.open_connections() == 0; })) << service.open_connections();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A service that accepts but never completes the TLS handshake: the page leaves while connecting.
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor silent(context, {boost::asio::ip::address_v4::loopback(), 0});
  RunningGateway stuck{store, {.port = 0, .service_origin = "https://localhost:" +
                                                              std::to_string(silent.local_endpoint().port())}};
  auto page = std::make_unique<PageConnection>(stuck.port());
  page->send(keep_alive_request("GET /api/slow", stuck.host()));
  auto accepted = silent.accept();
  page.reset();
  pollfd poller{accepted.native_handle(), POLLIN, 0};
  char bytes[4096];  // the gateway's TLS greeting comes first, then the end
  EXPECT_TRUE(eventually([&] {
    return ::poll(&poller, 1, 0) > 0 && ::recv(accepted.native_handle(), bytes, sizeof bytes, MSG_DONTWAIT) == 0;
  }));
}

TEST_F(ProxyTest, PagesThatLeaveMidBodyReleaseTheirServiceConnectionsAtOnce) {
  // The service sends the head and 3 of 10 body bytes, then nothing until released.
  service.respond([](const ReceivedRequest&) {
    return Reply{{"HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nabc", Reply::HOLD, "defghij"}};
  });
  constexpr int PAGES = 20;
  std::vector<std::unique_ptr<PageConnection>> pages;
  for (int i = 0; i < PAGES; ++i) {
    pages.push_back(std::make_unique<PageConnection>(gateway.port()));
    pages.back()->send(keep_alive_request("GET /api/stream", gateway.host()));
  }
  // A page that asked to close after its answer may end its sending and still read the rest.
  PageConnection staying(gateway.port());
  staying.send("GET /api/stream HTTP/1.1\r\nHost: " + gateway.host() + "\r\nConnection: close\r\n\r\n");
  for (auto& page : pages) ASSERT_TRUE(page->read_until("\r\n\r\nabc").ends_with("\r\n\r\nabc"));
  ASSERT_TRUE(staying.read_until("\r\n\r\nabc").ends_with("\r\n\r\nabc"));
  staying.shutdown_sending();
  ASSERT_EQ(service.open_connections(), PAGES + 1);

  // Half of the pages close their connections, the other half end their sending on a
  // persistent connection: both leave.
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < PAGES; ++i) {
    if (i % 2 == 0)
      pages[i]->close();
    else
      pages[i]->shutdown_sending();
  }
  EXPECT_TRUE(eventually([&] { return service.open_connections() == 1; }, 1s)) << service.open_connections();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  service.release();
  EXPECT_TRUE(staying.read_until("abcdefghij").ends_with("\r\n\r\nabcdefghij"));
}

TEST_F(ProxyTest, HalfClosedAndPipelinedPagesStillGetTheirAnswers) {
  service.respond([](const ReceivedRequest& r) {
    if (r.target == "/api/slow") return Reply{{Reply::HOLD, raw_response(200, "", "at " + r.target)}};
    return Reply{{raw_response(200, "", "at " + r.target)}};
  });
  // A page that sends its one request and then ends its sending still reads the answer.
  PageConnection once(gateway.port());
  once.send("GET /api/slow HTTP/1.0\r\nHost: " + gateway.host() + "\r\n\r\n");
  once.shutdown_sending();
  // The second request of a pipelined pair waits on the connection while the first is answered.
  PageConnection pipelined(gateway.port());
  pipelined.send(keep_alive_request("GET /api/slow", gateway.host()) +
                 keep_alive_request("GET /api/quick", gateway.host()));
  ASSERT_TRUE(eventually([&] { return service.requests().size() == 2; }));
  std::this_thread::sleep_for(50ms);
  service.release();
  EXPECT_TRUE(once.read_until("at /api/slow").ends_with("\r\n\r\nat /api/slow"));
  const std::string both = pipelined.read_until("at /api/quick");
  EXPECT_NE(both.find("at /api/slow"), std::string::npos) << both;
  EXPECT_TRUE(both.ends_with("\r\n\r\nat /api/quick")) << both;
}

} // namespace
} // namespace duskhaven::gateway::testing
