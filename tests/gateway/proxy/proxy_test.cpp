// The reverse proxy end to end: the real gateway in front of a local HTTPS service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "proxy_fixture.hpp"
#include "upstream/tunnel_proxy.hpp"

namespace duskhaven::gateway::testing {
namespace {

using Strings = std::vector<std::string>;

TEST_F(ProxyTest, ForwardsMethodTargetHeadersAndBody) {
  // The page sends hop-by-hop headers and duplicate Cookie and Accept-Language lines, to check
  // each of them across the whole path.
  const auto response = fetch("POST /api/items?x=1&y=%20",
                              "Origin: " + gateway.base_url + "\r\nCookie: a=1\r\nAccept-Language: de\r\n"
                              "Cookie: b=2\r\nAccept-Language: en\r\nConnection: X-Named\r\nX-Named: kept\r\n"
                              "Upgrade: websocket\r\nKeep-Alive: 5\r\nTE: trailers\r\nProxy-Authorization: x\r\n"
                              "Content-Type: application/json\r\nContent-Length: 7\r\n",
                              "{\"a\":1}");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "ok");

  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& received = requests[0];
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.target, "/api/items?x=1&y=%20");
  EXPECT_EQ(received.body, "{\"a\":1}");
  // Host names the service's authority, not the gateway's address that the page used.
  EXPECT_EQ(received.values("host"), Strings{"localhost:" + std::to_string(service.port())});
  EXPECT_EQ(received.values("origin"), Strings{service.origin()});
  EXPECT_EQ(received.values("cookie"), (Strings{"a=1", "b=2"}));
  EXPECT_EQ(received.values("accept-language"), (Strings{"de", "en"}));
  EXPECT_EQ(received.values("x-named"), Strings{"kept"});
  EXPECT_EQ(received.values("content-length"), Strings{"7"});
  EXPECT_EQ(received.values("content-type"), Strings{"application/json"});
  EXPECT_EQ(received.values("accept"), Strings{"*/*"});
  for (const char* absent : {"connection", "upgrade", "keep-alive", "te", "proxy-authorization", "transfer-encoding",
                             "user-agent", "accept-encoding"})
    EXPECT_TRUE(received.values(absent).empty()) << absent;
}

TEST_F(ProxyTest, RequestBodiesAreFramedByTheirLengthOrChunked) {
  // Each case names the framing headers and Accept the service should receive, and the body once
  // the framing is removed.
  const struct {
    std::string request_line, headers, body;
    Strings content_length, transfer_encoding, accept;
    std::string received_body;
  } cases[] = {
      {"GET /auth/me", "Accept: text/html\r\n", "", {}, {}, {"text/html"}, ""},
      {"HEAD /api", "", "", {}, {}, {"*/*"}, ""},
      {"DELETE /api/a", "", "", {}, {"chunked"}, {"*/*"}, ""},
      {"PUT /hubs/x/negotiate", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", {}, {"chunked"}, {"*/*"}, "abcde"},
      {"PROPFIND /media", "Content-Length: 2\r\n", "hi", {"2"}, {}, {"*/*"}, "hi"},
      {"GET /api/g", "Content-Length: 3\r\n", "abc", {"3"}, {}, {"*/*"}, "abc"},
  };
  for (const auto& c : cases) {
    answer(raw_response(200, "", ""));
    const auto response = fetch(c.request_line, c.headers, c.body);
    ASSERT_TRUE(response) << c.request_line;
    EXPECT_EQ(response->status, 200) << c.request_line;
    // answer replaces the reply each round, and back() is this round's request.
    const auto received = service.requests().back();
    EXPECT_EQ(received.method + " " + received.target, c.request_line);
    EXPECT_EQ(received.values("content-length"), c.content_length) << c.request_line;
    EXPECT_EQ(received.values("transfer-encoding"), c.transfer_encoding) << c.request_line;
    EXPECT_EQ(received.values("accept"), c.accept) << c.request_line;
    EXPECT_EQ(received.values("origin"), Strings{service.origin()}) << c.request_line;
    EXPECT_EQ(received.body, c.received_body) << c.request_line;
  }
}

TEST_F(ProxyTest, ResponsesPassAsTheServiceSentThem) {
  // The byte count is given explicitly so the embedded zero bytes stay in the string.
  const std::string compressed("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x07\x00\x00\xff", 15);
  answer(raw_response(302, "Location: ../login?next=%2F\r\nX-Custom: a\r\n", ""));
  auto response = fetch("GET /auth/start");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "../login?next=%2F");
  // A single service request shows the 302 went back to the page rather than being followed.
  EXPECT_EQ(service.requests().size(), 1u);  // the redirect is not followed

  answer(raw_response(200, "Content-Encoding: gzip\r\nCache-Control: no-store\r\n", compressed));
  response = fetch("GET /media/file", "Accept-Encoding: gzip, br\r\n");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("content-encoding"), "gzip");
  // Content-Length matches the 15 bytes unchanged. The page's Accept-Encoding is forwarded, so
  // nothing is decompressed on the way.
  EXPECT_EQ(response->header("content-length"), std::to_string(compressed.size()));
  EXPECT_EQ(response->header("cache-control"), "no-store");
  EXPECT_EQ(response->body, compressed);
  EXPECT_EQ(service.requests().back().values("accept-encoding"), Strings{"gzip, br"});

  answer(raw_response(404, "Set-Cookie: a=1; Domain=localhost; Secure; HttpOnly\r\nSet-Cookie: bad=\xc3\xa9\r\n"
                           "Set-Cookie: b=2; SameSite=None; Path=/;\r\nConnection: keep-alive\r\n",
                      "missing"));
  response = fetch("GET /api/none");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "missing");
  EXPECT_EQ(response->count("set-cookie"), 2u);
  const auto cookies = response->headers.equal_range("set-cookie");
  EXPECT_EQ(cookies.first->second, "a=1; HttpOnly; SameSite=Strict");
  // The value ends "; ;" because the service's trailing ";" leaves an empty segment, as in the
  // rewrite table.
  EXPECT_EQ(std::next(cookies.first)->second, "b=2; Path=/; ; SameSite=Strict");
  // The service's Connection value is not copied to the page.
  EXPECT_NE(response->header("connection"), "keep-alive");
}

TEST_F(ProxyTest, ChunkedResponsesAreFramedAnewAndHeadCarriesTheLength) {
  answer("HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  auto response = fetch("GET /api/stream");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "hello world");
  // The gateway frames the body anew and writes one Transfer-Encoding, not a second copy of the
  // service's.
  EXPECT_EQ(response->count("transfer-encoding"), 1u);

  // An HTTP/1.0 page gets the body delimited by the end of the connection.
  const std::string raw =
      exchange_raw(gateway.port(), "GET /api/stream HTTP/1.0\r\nHost: " + gateway.host() + "\r\n\r\n");
  EXPECT_EQ(raw.find("chunked"), std::string::npos) << raw;
  // The body follows the blank line unframed and ends where the connection does.
  EXPECT_TRUE(raw.ends_with("\r\n\r\nhello world")) << raw;

  answer("HTTP/1.1 200 X\r\nContent-Length: 1234\r\nContent-Type: text/plain\r\n\r\n");
  const std::string head = exchange_raw(gateway.port(), request("HEAD /api/file"));
  response = parse_response(head, true);
  ASSERT_TRUE(response);
  // HEAD keeps the service's length of 1234 although no body follows, and the response ends at the
  // blank line.
  EXPECT_EQ(response->header("content-length"), "1234");
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;
}

TEST_F(ProxyTest, LargeBodiesPassWholeInEitherFraming) {
  // More than the page's socket takes at once, so that writes to the page wait for it.
  std::string body(3 * 1024 * 1024 + 7, '\0');
  // The body cycles the letters a to z over 3,145,735 bytes, so a missing or misplaced piece
  // changes the content.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::string chunked = "HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n";
  // 3,145,735 bytes in 100,000-byte pieces give 31 full chunks and a last one of 45,735. A size of
  // 100,000 prints as "186a0", well inside the 16-byte buffer.
  for (std::size_t at = 0; at < body.size(); at += 100000) {
    const auto piece = body.substr(at, 100000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  chunked += "0\r\n\r\n";
  for (const auto& raw : {raw_response(200, "", body), chunked}) {
    answer(raw);
    const auto response = fetch("GET /api/large");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    // Only the size is streamed on failure, to avoid printing megabytes.
    EXPECT_TRUE(response->body == body) << response->body.size();
  }
}

TEST_F(ProxyTest, FailureBeforeTheHeadAnswers502AndWritesOneLine) {
  // The certificate is made but never trusted, so the TLS check fails before any request is sent.
  TlsTestService untrusted{TestCertificate::make()};
  // The three cases cover refused connections, an unverifiable certificate and an origin that
  // cannot be parsed. Each must log one line and answer 502.
  const std::string closed = "https://localhost:" + std::to_string(closed_port());
  const struct {
    std::string origin, error;
  } cases[] = {
      {closed, "error sending request for url (" + closed + "/api/me?x=1)"},
      {untrusted.origin(), "error sending request for url (" + untrusted.origin() + "/api/me?x=1)"},
      {"https://bad host", "builder error"},
  };
  for (const auto& c : cases) {
    // A fresh gateway for each case, built for the bad origin.
    RunningGateway unreachable{store, {.port = 0, .service_origin = c.origin}};
    ::testing::internal::CaptureStderr();
    const auto response = parse_response(exchange_raw(
        unreachable.port(), "GET /api/me?x=1 HTTP/1.1\r\nHost: " + unreachable.host() + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Varnholt desktop gateway request failed: " + c.error + "\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 502);
    EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response->body, "Duskhaven is currently unreachable.");
  }
  // Zero requests shows that no request bytes passed a failed certificate check.
  EXPECT_EQ(untrusted.requests().size(), 0u);
}

TEST_F(ProxyTest, BodyBreakingAfterTheHeadClosesThePageConnection) {
  const struct {
    std::string head, partial;
  } cases[] = {
      {"HTTP/1.1 200 X\r\nContent-Length: 100\r\n\r\n", "0123456789"},
      {"HTTP/1.1 200 X\r\nTransfer-Encoding: chunked\r\n\r\n", "5\r\nhello\r\n"},
  };
  for (const auto& c : cases) {
    // `true` makes the service close after sending only part of the announced body.
    service.respond([&](const ReceivedRequest&) { return Reply{{c.head + c.partial}, true}; });
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    // A keep-alive page connection: only the gateway's close ends the read early.
    const std::string raw = exchange_raw(gateway.port(), "GET /api/x HTTP/1.1\r\nHost: " + gateway.host() + "\r\n\r\n");
    // Without the gateway's close the keep-alive read would wait out the one-second poll, so
    // finishing under 1.5 s shows it closed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    // A failure after the head is already sent logs nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw;
    // Dropping the last two bytes and taking five gives "34567" from "0123456789" and "hello" from
    // "5\r\nhello\r\n". This shows the partial body was relayed.
    EXPECT_NE(raw.find(c.partial.substr(c.partial.size() - 7, 5)), std::string::npos) << raw;
    // No terminating zero chunk is written, so the page cannot mistake the cut body for a complete
    // one.
    EXPECT_FALSE(raw.ends_with("0\r\n\r\n")) << raw;
  }
}

TEST_F(ProxyTest, StreamsTheResponseBodyAsItArrives) {
  service.respond([](const ReceivedRequest&) {
    return Reply{{"HTTP/1.1 200 X\r\nContent-Length: 10\r\n\r\nfirst", Reply::HOLD, "later"}};
  });
  PageConnection page(gateway.port());
  page.send(request("GET /api/slow"));
  // "first" arrives while the service still holds the rest, which shows the body is streamed
  // rather than buffered.
  EXPECT_NE(page.read_until("first").find("first"), std::string::npos);
  service.release();
  EXPECT_TRUE(page.read_until("firstlater").ends_with("firstlater"));
}

TEST_F(ProxyTest, ReusesIdleConnectionsAndReplacesClosedOnes) {
  // One keep-alive page connection, so every request runs on the same worker.
  service.respond([](const ReceivedRequest& r) { return Reply{{raw_response(200, "", "at " + r.target)}}; });
  PageConnection page(gateway.port());
  const auto get = [&](const std::string& target) {
    page.send("GET " + target + " HTTP/1.1\r\nHost: " + gateway.host() + "\r\n\r\n");
    return page.read_until("at " + target).ends_with("at " + target);
  };
  for (const char* target : {"/api/1", "/api/2", "/api/3"}) EXPECT_TRUE(get(target));
  // Three requests on one upstream connection show it was pooled and reused.
  EXPECT_EQ(service.connections(), 1);

  // The service drops the connection after answering; the pooled connection is seen closed.
  service.respond([](const ReceivedRequest& r) { return Reply{{raw_response(200, "", "at " + r.target)}, true}; });
  EXPECT_TRUE(get("/api/4"));
  // The pause gives the gateway time to see the closed pooled connection before the next request.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(get("/api/5"));
  // /api/4 used the original connection, and /api/5 needed a new one after the service closed it.
  EXPECT_EQ(service.connections(), 2);
}

TEST_F(ProxyTest, TunnelsThroughTheProxyTheEnvironmentNames) {
  TunnelProxy proxy;
  const auto authority = "localhost:" + std::to_string(service.port());
  const struct {
    const char* no_proxy;
    std::size_t tunnels;
  } cases[] = {{"", 1}, {"other.test,localhost", 0}};
  for (const auto& c : cases) {
    ::setenv("HTTPS_PROXY", ("http://user:s%3Acret@" + proxy.url().substr(7)).c_str(), 1);
    ::setenv("NO_PROXY", c.no_proxy, 1);
    // The variables are removed right after construction, so the gateway reads them only while it
    // is built.
    RunningGateway proxied{store, {.port = 0, .service_origin = service.origin()}};
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("NO_PROXY");
    const auto before = proxy.requests().size();
    const auto response = parse_response(exchange_raw(
        proxied.port(), "GET /api/p HTTP/1.1\r\nHost: " + proxied.host() + "\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "ok");
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size() - before, c.tunnels) << c.no_proxy;
    if (c.tunnels) {
      EXPECT_EQ(requests.back().method, "CONNECT");
      EXPECT_EQ(requests.back().target, authority);
      EXPECT_EQ(requests.back().authorization, "Basic dXNlcjpzOmNyZXQ=");  // user:s:cret
    }
  }
}

TEST_F(ProxyTest, ReachesTheServiceThroughEveryKindOfProxy) {
  service.respond([](const ReceivedRequest& r) { return Reply{{raw_response(200, "", "at " + r.target)}}; });
  const std::string port = std::to_string(service.port());
  const std::string target = "https://localhost:" + port + "/api/p";
  const struct {
    TunnelProxy::Kind kind;
    std::string scheme, tunnel_target, credentials_sent;
  } kinds[] = {
      {TunnelProxy::Kind::http, "http", "localhost:" + port, "Basic dXNlcjpzOmNyZXQ="},
      {TunnelProxy::Kind::https, "https", "localhost:" + port, "Basic dXNlcjpzOmNyZXQ="},
      {TunnelProxy::Kind::socks5, "socks5", "127.0.0.1:" + port, "user:s:cret"},  // the name looked up here
      {TunnelProxy::Kind::socks5, "socks5h", "localhost:" + port, "user:s:cret"},  // by the proxy
  };
  const struct {
    std::string in_url;
    bool required, accepted;
  } logins[] = {{"", false, true}, {"user:s%3Acret@", true, true}, {"user:wrong@", true, false}};
  for (const auto& kind : kinds) {
    for (const auto& login : logins) {
      const std::string label = kind.scheme + " " + login.in_url;
      TunnelProxy proxy({.kind = kind.kind,
                         .certificate = &trusted_certificate(),
                         .credentials = login.required ? std::optional<std::string>("user:s:cret") : std::nullopt});
      const auto proxied = gateway_with_environment(
          {{"ALL_PROXY", kind.scheme + "://" + login.in_url + "localhost:" + std::to_string(proxy.port())}});
      const int connections_before = service.connections();
      PageConnection page(proxied->port());
      ::testing::internal::CaptureStderr();
      // Two requests on one page connection: the second reuses the tunnelled connection.
      std::string received;
      for (const std::string path : {"/api/p", "/api/q"}) {
        page.send("GET " + path + " HTTP/1.1\r\nHost: " + proxied->host() + "\r\n\r\n");
        // A refused login ends in the 502 body, whose text ends in "unreachable.", so the read
        // stops there instead of waiting.
        received = page.read_until(login.accepted ? "at " + path : "unreachable.");
        if (!login.accepted) break;
      }
      const auto response = parse_response(received);
      const std::string errors = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(response) << label;
      const auto requests = proxy.requests();
      // One proxy request for two page requests shows the second reused the tunnelled connection.
      ASSERT_EQ(requests.size(), 1u) << label;
      if (!login.accepted) {
        EXPECT_EQ(response->status, 502) << label;
        EXPECT_EQ(errors, "Varnholt desktop gateway request failed: error sending request for url (" + target + ")\n")
            << label;
        // The rejected login never opened a connection to the service.
        EXPECT_EQ(service.connections(), connections_before) << label;
        continue;
      }
      EXPECT_EQ(response->status, 200) << label;
      EXPECT_EQ(errors, "") << label;
      EXPECT_EQ(requests[0].method, kind.scheme.starts_with("socks") ? "SOCKS5" : "CONNECT") << label;
      EXPECT_EQ(requests[0].target, kind.tunnel_target) << label;
      EXPECT_EQ(requests[0].authorization, login.required ? kind.credentials_sent : "") << label;
      EXPECT_TRUE(received.ends_with("at /api/q")) << label;
      // Both requests shared one new service connection.
      EXPECT_EQ(service.connections(), connections_before + 1) << label;
    }
  }
}

TEST_F(ProxyTest, AProxyThatCannotBeUsedIsReportedAndFailsItsRequests) {
  const TestCertificate untrusted_certificate = TestCertificate::make();
  TunnelProxy untrusted({.kind = TunnelProxy::Kind::https, .certificate = &untrusted_certificate, .credentials = {}});
  const std::string failed =
      "Varnholt desktop gateway request failed: error sending request for url (" + service.origin() + "/api/p)\n";
  const struct {
    std::map<std::string, std::string> variables;
    std::string build_errors, request_errors;
    int status;
  } cases[] = {
      {{{"HTTPS_PROXY", "ftp://localhost:1"}},
       "Varnholt desktop gateway cannot use the proxy in HTTPS_PROXY: unsupported scheme \"ftp\"\n", failed, 502},
      {{{"https_proxy", "socks4://localhost:1"}, {"ALL_PROXY", "http://localhost:1"}},
       "Varnholt desktop gateway cannot use the proxy in https_proxy: unsupported scheme \"socks4\"\n", failed, 502},
      {{{"ALL_PROXY", "http://proxy host:1"}},
       "Varnholt desktop gateway cannot use the proxy in ALL_PROXY: forbidden code point in host\n", failed, 502},
      // A host that NO_PROXY exempts goes direct all the same.
      {{{"HTTPS_PROXY", "ftp://localhost:1"}, {"NO_PROXY", "localhost"}},
       "Varnholt desktop gateway cannot use the proxy in HTTPS_PROXY: unsupported scheme \"ftp\"\n", "", 200},
      // An https proxy's certificate is verified like the service's.
      {{{"HTTPS_PROXY", "https://localhost:" + std::to_string(untrusted.port())}}, "", failed, 502},
  };
  for (const auto& c : cases) {
    const std::string label = c.variables.begin()->first + "=" + c.variables.begin()->second;
    std::string build_errors;
    const auto proxied = gateway_with_environment(c.variables, &build_errors);
    EXPECT_EQ(build_errors, c.build_errors) << label;
    const auto requests_before = service.requests().size();
    ::testing::internal::CaptureStderr();
    const auto response = parse_response(exchange_raw(
        proxied->port(), "GET /api/p HTTP/1.1\r\nHost: " + proxied->host() + "\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.request_errors) << label;
    ASSERT_TRUE(response) << label;
    EXPECT_EQ(response->status, c.status) << label;
    // The service sees the request only in the NO_PROXY case, which went direct. Every other case
    // fails before reaching it.
    EXPECT_EQ(service.requests().size() - requests_before, c.status == 200 ? 1u : 0u) << label;
  }
  // The untrusted proxy gets no requests recorded, since its certificate fails verification.
  EXPECT_EQ(untrusted.requests().size(), 0u);
}

} // namespace
} // namespace duskhaven::gateway::testing
