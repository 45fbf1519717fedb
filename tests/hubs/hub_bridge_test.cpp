// The hubs route end to end: the real gateway on 127.0.0.1 between a WebSocket client and a
// local TLS WebSocket service.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include <algorithm>
#include <vector>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

#include "browser_client.hpp"
#include "test_certificate.hpp"
#include "test_support.hpp"
#include "ws_test_service.hpp"

namespace duskhaven::gateway::testing {
namespace {

namespace websocket = boost::beast::websocket;

// Frame and message sizes below are multiples of this: 16 MiB frames and 64 MiB messages.
constexpr std::size_t MiB = 1024 * 1024;

// Makes `folder` hold only `certificate_pem` (nothing when empty) under its subject hash, as
// `openssl rehash` names it.
void fill_hashed_directory(const std::filesystem::path& folder, const std::string& certificate_pem) {
  // Clearing first means a certificate or hash link from an earlier step cannot stay trusted.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // An empty PEM leaves the folder empty, which the directory tests use for having no roots at
  // all.
  if (certificate_pem.empty()) return;
  std::ofstream(folder / "root.pem") << certificate_pem;
  // openssl rehash adds the hash-named links the lookup needs. It must be on PATH, and a failing
  // command is recorded without ending the test.
  const std::string command = "openssl rehash '" + folder.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

std::filesystem::path hashed_directory(const std::string& name, const std::string& certificate_pem) {
  // The process id and the name keep folders apart between test processes and between cases.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("duskhaven-roots-" + std::to_string(::getpid()) + "-" + name);
  fill_hashed_directory(folder, certificate_pem);
  return folder;
}

// Sets an environment variable, or removes it, for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value removes the variable; any other value overwrites it.
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores the earlier value, or removes the variable if there was none. name_ is kept only as a
  // pointer, so the name must outlive the object, as the literals used here do.
  ~ScopedEnvironment() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A port nothing listens on: bound, then released.
std::uint16_t closed_port() {
  boost::asio::io_context context;
  // Port 0 lets the system choose a free port; the acceptor is closed when the function returns.
  boost::asio::ip::tcp::acceptor acceptor{context, {boost::asio::ip::address_v4::loopback(), 0}};
  return acceptor.local_endpoint().port();
}

class HubBridgeTest : public ::testing::Test {
 protected:
  // Runs once before the suite, so every gateway started here can verify the local TLS service's
  // localhost certificate. The directory tests replace this per case through ScopedEnvironment.
  static void SetUpTestSuite() { localhost_certificate().trust_through_ssl_cert_file(); }

  // Each call makes a fresh service and a gateway pointed at it, replacing both, which lets looped
  // cases start clean.
  void start(WsTestService::Answer answer = WsTestService::Answer::accept) {
    service_ = std::make_unique<WsTestService>(answer);
    start_gateway_for(service_->ws_origin());
  }
  void start_gateway_for(std::string ws_origin) {
    // Port 0 lets the gateway pick its own port. Only the WebSocket origin reaches the service;
    // plain requests go to the closed port.
    gateway_ = std::make_unique<RunningGateway>(
        std::make_shared<FakeAssetStore>(std::map<std::string, std::string, std::less<>>{}),
        GatewayConfig{.port = 0, .service_origin = unreachable_origin_, .service_ws_origin = std::move(ws_origin)});
  }
  // Builds a well-formed upgrade for the gateway's own Host. Each extra header must end in CRLF,
  // because the final blank line follows it directly.
  std::string upgrade_request(std::string_view target, std::string_view extra = "") const {
    return std::string{"GET "} + std::string{target} + " HTTP/1.1\r\nHost: " + gateway_->host() +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 13\r\n" + std::string{extra} + "\r\n";
  }
  // Skips events that do not start with prefix and returns "none" once the service has no more to
  // give, so a missing event shows up in the comparison.
  std::string next_event_after(std::string_view prefix) {
    while (auto event = service_->next_event())
      if (event->starts_with(prefix)) return *event;
    return "none";
  }

  // Proxied (non-upgrade) requests go here: nothing listens, so they answer 502.
  std::string unreachable_origin_ = "https://localhost:" + std::to_string(closed_port());
  std::unique_ptr<WsTestService> service_;
  std::unique_ptr<RunningGateway> gateway_;
};

// The cases follow the gateway's order of checks: the first check a request fails decides the
// answer. The wrong Host comes first, and the POST lacks Connection and key yet gets 405.
TEST_F(HubBridgeTest, UpgradeChecksAnswerInOrderWithTheirStatusAndText) {
  start();
  const std::string host = "Host: " + gateway_->host() + "\r\n";
  const std::string key = "Sec-WebSocket-Key: abc\r\n";
  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  // The case with two Connection headers expects the second header's upgrade token to be ignored,
  // and a second Upgrade token turns the request into an ordinary one for the service origin.
  const Case cases[] = {
      {"GET /hubs/x HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n\r\n", 421, ""},
      {"POST /hubs/x HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nContent-Length: 0\r\n\r\n", 405,
       "Request method must be `GET`"},
      {"GET /hubs/x HTTP/1.1\r\n" + host + "Upgrade: WebSocket\r\n" + key + "Sec-WebSocket-Version: 13\r\n\r\n",
       400, "Connection header did not include 'upgrade'"},
      {"GET /hubs/x HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nConnection: close\r\nConnection: upgrade\r\n" +
           key + "Sec-WebSocket-Version: 13\r\n\r\n",
       400, "Connection header did not include 'upgrade'"},
      {"GET /hubs/x HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\n\r\n",
       400, "`Sec-WebSocket-Key` header missing"},
      {"GET /hubs/x HTTP/1.1\r\n" + host + "Upgrade: websocket\r\nConnection: Upgrade\r\n" + key +
           "Sec-WebSocket-Version: 8\r\n\r\n",
       400, "`Sec-WebSocket-Version` header did not include '13'"},
      {"GET /hubs/x HTTP/1.0\r\n" + host + "Upgrade: websocket\r\nConnection: Upgrade\r\n" + key +
           "Sec-WebSocket-Version: 13\r\n\r\n",
       426, "WebSocket request couldn't be upgraded since no upgrade state was present"},
      // Not an upgrade: forwarded as an ordinary request, here to a service that is down.
      {"GET /hubs/x HTTP/1.1\r\n" + host + "Upgrade: websocket, h2c\r\nConnection: Upgrade\r\n\r\n", 502,
       "Duskhaven is currently unreachable."},
      {"POST /hubs/x/negotiate HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 502,
       "Duskhaven is currently unreachable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // ASSERT ends the whole test, not only this case, when no response parses.
    const auto response = parse_response(exchange_raw(gateway_->port(), c.request, 400));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    // Only the gateway's own refusals are checked for a plain-text body type; 421 has no body and
    // the 502 comes from the proxy path.
    if (c.status == 400 || c.status == 405 || c.status == 426) {
      EXPECT_EQ(response->header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // None of the refused or forwarded requests may have opened a connection to the service.
  EXPECT_FALSE(service_->next_handshake(std::chrono::milliseconds(100)));
}

TEST_F(HubBridgeTest, AcceptsWithExactlyThreeHeadersAndPassesTargetOriginAndFirstCookie) {
  start();
  // Dot segments, an encoded slash and the query must reach the service byte for byte, as the
  // handshake target check below shows.
  const std::string target = "/hubs/channels/../x%2Fy?id=a%20b&access_token=t.1";
  const auto bytes = exchange_raw(
      gateway_->port(),
      upgrade_request(target, "Cookie: session=a\x80;b\r\nCookie: second=2\r\nUser-Agent: page\r\n"
                              "Sec-WebSocket-Protocol: chat\r\nSec-WebSocket-Extensions: permessage-deflate\r\n"),
      500);
  const auto response = parse_response(bytes);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 101);
  std::vector<std::string> names;
  for (const auto& [name, value] : response->headers) names.push_back(name);
  // Only these four headers come back, so the offered subprotocol and extension go unanswered.
  EXPECT_EQ(names, (std::vector<std::string>{"connection", "date", "sec-websocket-accept", "upgrade"}));
  EXPECT_EQ(response->header("connection"), "upgrade");
  EXPECT_EQ(response->header("upgrade"), "websocket");
  EXPECT_EQ(response->header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  // The cookie holds a byte that may not go out: the service is never asked.
  EXPECT_FALSE(service_->next_handshake(std::chrono::milliseconds(300)));

  // Only the first Cookie header reaches the service, with its quotes intact; the second is
  // dropped.
  exchange_raw(gateway_->port(), upgrade_request(target, "Cookie: session=abc; x=\"1\"\r\nCookie: second=2\r\n"), 500);
  const auto handshake = service_->next_handshake();
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->target, target);
  std::vector<std::string> sent_names;
  for (const auto& [name, value] : handshake->headers) sent_names.push_back(name);
  // The service sees this fixed order, with the cookie last and written in lower case.
  EXPECT_EQ(sent_names, (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version",
                                                  "Sec-WebSocket-Key", "Origin", "cookie"}));
  // Host names the service as localhost with its port, and Origin is the configured plain service
  // origin, not anything the page sent.
  EXPECT_EQ(handshake->headers[0].second, "localhost:" + std::to_string(service_->port()));
  EXPECT_EQ(handshake->headers[5].second, unreachable_origin_);
  EXPECT_EQ(handshake->headers[6].second, "session=abc; x=\"1\"");

  exchange_raw(gateway_->port(), upgrade_request("/hubs/presence"), 500);
  const auto without_cookie = service_->next_handshake();
  ASSERT_TRUE(without_cookie);
  // Without a Cookie header the cookie line is left out, not sent empty.
  EXPECT_EQ(without_cookie->headers.size(), 6u);
}

TEST_F(HubBridgeTest, CopiesTextAndBinaryBothWays) {
  start();
  BrowserClient browser{gateway_->port(), "/hubs/channels?id=1"};
  std::string message;
  // send and read return the error code, so ASSERT_FALSE means success; the service echoes each
  // message back.
  ASSERT_FALSE(browser.send(true, "{\"type\":6}\x1e"));
  ASSERT_FALSE(browser.read(message));
  EXPECT_TRUE(browser.socket().got_text());
  EXPECT_EQ(message, "{\"type\":6}\x1e");
  // The explicit length keeps the leading zero byte, which would end a bare string literal.
  const std::string bytes{"\x00\x01\xff", 3};
  ASSERT_FALSE(browser.send(false, bytes));
  ASSERT_FALSE(browser.read(message));
  EXPECT_TRUE(browser.socket().got_binary());
  EXPECT_EQ(message, bytes);
  // The service logs text with its content and binary only by size.
  EXPECT_EQ(service_->next_event(), "text:{\"type\":6}\x1e");
  EXPECT_EQ(service_->next_event(), "binary:3");
}

// One masked frame as a page sends it, with a payload under 64 KiB.
std::string masked_frame(std::uint8_t first_byte, std::string_view payload) {
  // A fixed masking key; each payload byte is XORed with key[i % 4], as a page must do.
  const char key[4] = {'\x12', '\x34', '\x56', '\x78'};
  std::string frame{static_cast<char>(first_byte)};
  // Only the 7-bit and 16-bit length forms are written, so payloads must stay under 64 KiB. For
  // example, 9000 bytes become the marker 126 and the bytes 0x23 0x28.
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  frame.append(key, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

TEST_F(HubBridgeTest, FramesSentInTheSameWriteAsTheUpgradeAreBridged) {
  start();
  // Both frames go in the same TCP write as the upgrade head, so the gateway must hand on bytes it
  // already read past the head.
  const std::string frames = masked_frame(0x81, "first") + masked_frame(0x82, "second");
  const std::string bytes = exchange_raw(gateway_->port(), upgrade_request("/hubs/channels") + frames, 1500);
  const auto head_end = bytes.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << bytes;
  EXPECT_TRUE(bytes.starts_with("HTTP/1.1 101 ")) << bytes;
  // The service's echoes come back unmasked with the same opcodes, and nothing else follows.
  EXPECT_EQ(bytes.substr(head_end + 4), std::string{"\x81\x05" "first" "\x82\x06" "second"});
  EXPECT_EQ(service_->next_event(), "text:first");
  EXPECT_EQ(service_->next_event(), "binary:6");
}

TEST_F(HubBridgeTest, FragmentsAreJoinedAroundAPingAndInvalidTextEndsTheBridge) {
  start();
  // A text message in three frames with a ping between the first two, sent in one write.
  const std::string message = masked_frame(0x01, "frag") + masked_frame(0x89, "between") +
                              masked_frame(0x00, "men") + masked_frame(0x80, "ted");
  // The fragments carry "frag", "men" and "ted", ten bytes once joined; the ping must not break
  // that message.
  const std::string bytes = exchange_raw(gateway_->port(), upgrade_request("/hubs/channels") + message, 1500);
  const auto head_end = bytes.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << bytes;
  // The gateway's own pong, the service's pong to the forwarded ping, then the joined message.
  EXPECT_EQ(bytes.substr(head_end + 4),
            std::string{"\x8a\x07" "between" "\x8a\x07" "between" "\x81\x0a" "fragmented"});
  // The service sees the ping before the message, although the ping came between its fragments.
  EXPECT_EQ(service_->next_event(), "ping:between");
  EXPECT_EQ(service_->next_event(), "text:fragmented");

  // The same after the bridge has been idle long enough to let its buffers go: after one
  // message, and after enough messages in a row to keep them, when the read waiting on the
  // service lets its buffer go as well.
  for (const int messages : {1, 5}) {
    // A new bridge each round, so the number of messages before the rest is the only difference.
    BrowserClient browser{gateway_->port(), "/hubs/channels"};
    std::string echoed;
    for (int i = 0; i < messages; ++i) {
      ASSERT_FALSE(browser.send(true, "before " + std::to_string(i)));
      ASSERT_FALSE(browser.read(echoed));
      EXPECT_EQ(echoed, "before " + std::to_string(i));
    }
    // The test counts on 700 ms being longer than the bridge's idle time before it lets its
    // buffers go.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    for (const std::string after : {"after a rest", "and another"}) {
      ASSERT_FALSE(browser.send(true, after)) << messages;
      ASSERT_FALSE(browser.read(echoed)) << messages;
      EXPECT_EQ(echoed, after) << messages;
    }
  }

  // Text that is not UTF-8, split so that the fault shows only in the last fragment: the page
  // gets 1007 and the service's connection ends without a message.
  const std::string invalid = masked_frame(0x01, "ok \xce") + masked_frame(0x80, "\xff");
  // Both frames come in the same write as the upgrade head.
  const std::string refused = exchange_raw(gateway_->port(), upgrade_request("/hubs/channels") + invalid, 1500);
  ASSERT_NE(refused.find("\r\n\r\n"), std::string::npos) << refused;
  // Only a close frame follows the head; the valid first fragment is never echoed.
  EXPECT_EQ(refused.substr(refused.find("\r\n\r\n") + 4), std::string{"\x88\x02\x03\xef"});
  // Skips every other event until the service reports the end of its connection.
  EXPECT_EQ(next_event_after("ended"), "ended");
}

// The unmasked frames a gateway wrote to the page, as "<opcode>:<payload>", or "<opcode>:<size>
// bytes" for a payload over 100 bytes; payloads under 64 KiB.
std::vector<std::string> server_frames(std::string_view bytes) {
  // Reads only the 7-bit and 16-bit length forms and no mask key, which is all an unmasked frame
  // under 64 KiB uses.
  std::vector<std::string> frames;
  while (bytes.size() >= 2) {
    std::size_t length = static_cast<unsigned char>(bytes[1]) & 0x7f;
    std::size_t header = 2;
    if (length == 126) {
      length = (static_cast<std::size_t>(static_cast<unsigned char>(bytes[2])) << 8) | static_cast<unsigned char>(bytes[3]);
      header = 4;
    }
    // A 9000-byte echo prints as "9000 bytes", which keeps failure output short.
    const std::string payload = length > 100 ? std::to_string(length) + " bytes" : std::string{bytes.substr(header, length)};
    // The low four bits give the opcode, so a pong prints as 10 and a text frame as 1.
    frames.push_back(std::to_string(bytes[0] & 0x0f) + ":" + payload);
    // Clamping to the bytes left ends the loop on a cut-off last frame instead of reading past the
    // end.
    bytes.remove_prefix(std::min(bytes.size(), header + length));
  }
  return frames;
}

TEST_F(HubBridgeTest, SmallWholeFramesMixedWithOtherFramesKeepTheirOrder) {
  start();
  // Sent in one write: small whole messages, which the bridge reads itself, between a ping, a
  // message over the small size and a fragmented one, which the WebSocket layer reads.
  const std::string large(9000, 'L');
  const std::string frames = masked_frame(0x81, "a") + masked_frame(0x89, "p") + masked_frame(0x82, large) +
                             masked_frame(0x01, "fr") + masked_frame(0x80, "ag") + masked_frame(0x82, "z") +
                             masked_frame(0x81, "last");
  const std::string bytes = exchange_raw(gateway_->port(), upgrade_request("/hubs/channels") + frames, 1500);
  const auto head_end = bytes.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << bytes;
  std::vector<std::string> echoed;
  int pongs = 0;
  // Pongs are counted apart from the echoes, so only the echoes' order is checked; the two pongs
  // may fall anywhere among them.
  for (const auto& frame : server_frames(std::string_view{bytes}.substr(head_end + 4))) {
    if (frame == "10:p")
      ++pongs;
    else
      echoed.push_back(frame);
  }
  // The gateway's own pong and the service's; the echoes in the order sent.
  EXPECT_EQ(pongs, 2);
  // The fragmented message comes back as one text frame, "frag".
  EXPECT_EQ(echoed, (std::vector<std::string>{"1:a", "2:9000 bytes", "1:frag", "2:z", "1:last"}));
  // The service gets the ping in its sent place, between the first text and the large binary
  // frame.
  for (const char* event : {"text:a", "ping:p", "binary:9000", "text:frag", "binary:1", "text:last"})
    EXPECT_EQ(service_->next_event(), event);

  // A small whole text frame that is not UTF-8 is refused as in any other shape: 1007.
  const std::string refused =
      exchange_raw(gateway_->port(), upgrade_request("/hubs/channels") + masked_frame(0x81, "ok \xff"), 1500);
  ASSERT_NE(refused.find("\r\n\r\n"), std::string::npos) << refused;
  // The same close frame as for the fragmented text that is not UTF-8, and again no echo.
  EXPECT_EQ(refused.substr(refused.find("\r\n\r\n") + 4), std::string{"\x88\x02\x03\xef"});
  EXPECT_EQ(next_event_after("ended"), "ended");
}

TEST_F(HubBridgeTest, BrowserCloseKeepsItsCodeBackAndReachesTheServiceWithoutStatus) {
  start();
  BrowserClient browser{gateway_->port(), "/hubs/users"};
  // async_close sends the normal code, then waits for the gateway's answering close frame.
  std::optional<boost::system::error_code> closed;
  browser.socket().async_close({websocket::close_code::normal, "bye"},
                               [&](boost::system::error_code ec) { closed = ec; });
  ASSERT_TRUE(browser.run_until([&] { return closed.has_value(); }));
  EXPECT_FALSE(*closed);
  // The close frame the gateway sends back carries the page's own code.
  EXPECT_EQ(browser.socket().reason().code, websocket::close_code::normal);
  // The service's side sees 1005, the code for a close without status, so the page's code is not
  // passed on.
  EXPECT_EQ(next_event_after("closed:"), "closed:1005");
}

TEST_F(HubBridgeTest, PageCloseEndsTheBridgeThoughTheServiceNeverAnswers) {
  start();
  BrowserClient browser{gateway_->port(), "/hubs/users"};
  // This command makes the service stop answering closes. Reading its text event makes sure the
  // command arrived before the close.
  ASSERT_FALSE(browser.send(true, "ignore-close"));
  ASSERT_EQ(next_event_after("text:"), "text:ignore-close");
  std::optional<boost::system::error_code> closed;
  browser.socket().async_close({websocket::close_code::normal, "bye"},
                               [&](boost::system::error_code ec) { closed = ec; });
  ASSERT_TRUE(browser.run_until([&] { return closed.has_value(); }));
  EXPECT_FALSE(*closed);
  // The page's close still completes, and the gateway ends the service's transport instead of
  // waiting for its close answer.
  EXPECT_EQ(next_event_after("transport-ended"), "transport-ended");
}

TEST_F(HubBridgeTest, ServiceCloseReachesTheBrowserWithoutStatusHoweverTheServiceEnds) {
  struct Case {
    std::string command;
    std::optional<std::string> answer_seen;  // when the service waits for the gateway's answer
  };
  // The three commands end the service side with a close, a close followed by an end of TLS, or a
  // dropped socket.
  const Case cases[] = {
      {"close 1008", "close-answered:1008"},
      {"close-and-end-tls 1008", std::nullopt},
      {"close-and-drop 1008", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A fresh service and gateway per case, since the previous case's service has closed.
    start();
    BrowserClient browser{gateway_->port(), "/hubs/users"};
    std::string message;
    ASSERT_FALSE(browser.send(true, c.command));
    // In all three shapes the page gets a close frame, not a dropped socket, and its code is none.
    EXPECT_EQ(browser.read(message), websocket::error::closed);
    EXPECT_EQ(browser.socket().reason().code, websocket::close_code::none);
    // Only the plain close waits for the gateway's answer, whose code repeats 1008.
    if (c.answer_seen) {
      EXPECT_EQ(next_event_after("close-answered:"), *c.answer_seen);
    }
  }
}

TEST_F(HubBridgeTest, APingFloodIsHeldBackWhileTheServiceReadsNothing) {
  start();
  BrowserClient browser{gateway_->port(), "/hubs/presence"};
  // The command makes the service stop reading for about eight seconds, the span that
  // service_resumes assumes below.
  ASSERT_FALSE(browser.send(true, "pause 8000"));
  ASSERT_EQ(next_event_after("text:"), "text:pause 8000");

  // The page reads everything that comes (the gateway's pongs) and pings as fast as it can.
  auto& ws = browser.socket();
  boost::beast::flat_buffer incoming;
  std::optional<std::string> echoed;
  // One read stays pending the whole time. Pongs arriving are handled inside it, and it completes
  // only with the echo of "after".
  ws.async_read(incoming, [&](boost::system::error_code ec, std::size_t) {
    echoed = ec ? ec.message() : boost::beast::buffers_to_string(incoming.data());
  });
  // 125 bytes is the largest payload a control frame allows.
  const std::string payload(125, 'p');
  std::size_t pings_sent = 0;
  bool flooding = true;
  bool ping_pending = false;
  // Each finished ping starts the next while flooding holds, so one ping at a time is in flight
  // and ping_pending tracks it.
  std::function<void()> ping = [&] {
    ping_pending = true;
    ws.async_ping(websocket::ping_data{payload}, [&](boost::system::error_code ec) {
      ping_pending = false;
      if (ec) return;
      ++pings_sent;
      if (flooding) ping();
    });
  };
  ping();
  // Socket buffers take the first pings; after that the gateway reads no further, well before
  // the service reads again.
  const auto service_resumes = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  std::size_t held_at = 0;
  bool held = false;
  // Samples 700 ms windows. The pings count as held back once a window passes with none finished,
  // and sampling stops two seconds before the service resumes.
  while (!held && std::chrono::steady_clock::now() + std::chrono::seconds(2) < service_resumes) {
    held_at = pings_sent;
    // The condition never holds, so this runs the context for the full 700 ms.
    browser.run_until([] { return false; }, std::chrono::milliseconds(700));
    held = pings_sent == held_at;
  }
  EXPECT_TRUE(held) << pings_sent << " pings went out";
  // Some pings must have gone through before the hold, so a bridge that takes nothing does not
  // pass.
  EXPECT_GT(held_at, 0u);

  // Once the service reads again, so does the gateway, and the bridge carries on: the socket
  // buffers' worth of pings is carried first, which a busy machine may take a while for.
  const auto resumed_wait = service_resumes + std::chrono::seconds(8) - std::chrono::steady_clock::now();
  EXPECT_TRUE(browser.run_until([&] { return pings_sent > held_at; },
                                std::chrono::duration_cast<std::chrono::milliseconds>(resumed_wait)));
  flooding = false;
  // The text write starts only once the last ping has completed.
  ASSERT_TRUE(browser.run_until([&] { return !ping_pending; }));
  std::optional<boost::system::error_code> written;
  ws.text(true);
  ws.async_write(boost::asio::buffer(std::string_view{"after"}),
                 [&](boost::system::error_code ec, std::size_t) { written = ec; });
  // echoed is set only by the read started before the flood, so this waits for the service's echo
  // of "after" to come back through the bridge.
  ASSERT_TRUE(browser.run_until([&] { return echoed.has_value(); }, std::chrono::seconds(20)));
  EXPECT_EQ(echoed, "after");
}

TEST_F(HubBridgeTest, PingsAreAnsweredByEachSideAndForwarded) {
  start();
  BrowserClient browser{gateway_->port(), "/hubs/presence"};
  std::string message;
  bool pinged = false;
  // The pongs arrive during the read below, which is when the control callback records them.
  browser.socket().async_ping("p1", [&](boost::system::error_code) { pinged = true; });
  ASSERT_TRUE(browser.run_until([&] { return pinged; }));
  ASSERT_FALSE(browser.send(true, "after"));
  ASSERT_FALSE(browser.read(message));
  EXPECT_EQ(message, "after");
  // The gateway's own answer, then the service's answer to the forwarded ping.
  EXPECT_EQ(browser.controls(), (std::vector<std::string>{"pong:p1", "pong:p1"}));
  // The service also got the page's ping, forwarded by the gateway.
  EXPECT_EQ(service_->next_event(), "ping:p1");

  // This command makes the service ping the page; reading "marker" afterwards makes sure the ping
  // has arrived.
  ASSERT_FALSE(browser.send(true, "ping from-service"));
  ASSERT_FALSE(browser.send(true, "marker"));
  ASSERT_FALSE(browser.read(message));
  EXPECT_EQ(message, "marker");
  // Beast answers the service's ping on its own while reading, and that answer is the browser's
  // pong the gateway forwards.
  EXPECT_EQ(browser.controls().back(), "ping:from-service");
  // The gateway answers the service's ping and also forwards the browser's answer.
  int pongs = 0;
  // Drains events until none comes for 500 ms, counting the pongs wherever they fall.
  while (auto event = service_->next_event(std::chrono::milliseconds(500)))
    pongs += *event == "pong:from-service";
  EXPECT_EQ(pongs, 2);
}

TEST_F(HubBridgeTest, SixteenMiBFramesAndSixtyFourMiBMessagesPass) {
  start();
  BrowserClient browser{gateway_->port(), "/hubs/channels"};
  auto& ws = browser.socket();
  // Without automatic fragmenting, each write_some goes out as exactly one 16 MiB frame.
  ws.auto_fragment(false);
  ws.binary(true);
  const std::string frame(16 * MiB, 'x');
  int frames_sent = 0;
  std::function<void(boost::system::error_code, std::size_t)> next_frame = [&](boost::system::error_code ec, std::size_t) {
    // Trace: the first frame is written below with fin false. The handler then writes frames 2 and
    // 3 without fin, and frame 4, sent when frames_sent reaches 3, with fin. At 4 it stops, so one
    // 64 MiB message has gone out.
    if (ec || ++frames_sent == 4) return;
    ws.async_write_some(frames_sent == 3, boost::asio::buffer(frame), next_frame);
  };
  ws.async_write_some(false, boost::asio::buffer(frame), next_frame);
  std::string message;
  // 64 MiB through TLS both ways takes seconds under the sanitizers on a busy machine.
  EXPECT_FALSE(browser.read(message, std::chrono::seconds(60)));
  // The echo is read whole, which needs the client's lifted message size cap.
  EXPECT_EQ(message.size(), 64 * MiB);
  EXPECT_EQ(frames_sent, 4);
}

TEST_F(HubBridgeTest, OversizedFramesAndMessagesEndTheBridge) {
  struct Case {
    const char* name;
    std::function<void(BrowserClient&)> send;
  };
  // One byte over the frame limit, and a frame exactly at it; four of those plus one byte exceed
  // the message limit.
  const std::string large_frame(16 * MiB + 1, 'x');
  const std::string frame(16 * MiB, 'x');
  // The service case asks the service, by command, to send an oversized frame of its own. Send
  // results are ignored because the gateway may drop the connection mid-write.
  const Case cases[] = {
      {"browser frame over 16 MiB", [&](BrowserClient& b) { b.socket().auto_fragment(false); b.send(false, large_frame); }},
      {"service frame over 16 MiB", [&](BrowserClient& b) { b.send(true, "frame " + std::to_string(16 * MiB + 1)); }},
      {"browser message over 64 MiB",
       [&](BrowserClient& b) {
         b.socket().auto_fragment(false);
         b.socket().binary(true);
         for (int i = 0; i < 4; ++i) b.socket().write_some(false, boost::asio::buffer(frame));
         // Four full frames make exactly 64 MiB; this last fin frame adds the one byte over.
         b.socket().write_some(true, boost::asio::buffer("y", 1));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    BrowserClient browser{gateway_->port(), "/hubs/channels"};
    c.send(browser);
    std::string message;
    const auto ended = browser.read(message);
    // The read must end with an error of its own, not by timing out.
    EXPECT_TRUE(ended && ended != boost::asio::error::timed_out) << ended.message();
    // The service's connection ends as well.
    EXPECT_EQ(next_event_after("ended"), "ended");
  }
}

TEST_F(HubBridgeTest, ServiceSetUpFailuresWriteOneLineAndDropTheOpenSocket) {
  struct Case {
    const char* name;
    // Without a service, the gateway is pointed at a closed port.
    std::optional<WsTestService::Answer> service;  // none: nothing listens
    std::string target;
    std::string line_start;
    std::string host = "localhost";  // the certificate names localhost and 127.0.0.1
  };
  // "/hubs/a{b}" holds braces, which are not valid URI characters, and fails with its own line.
  // The last case fails because the certificate's names do not match 127.0.0.2.
  const Case cases[] = {
      {"unreachable", std::nullopt, "/hubs/channels", "Varnholt desktop WebSocket connection failed: "},
      {"handshake refused", WsTestService::Answer::unauthorized, "/hubs/channels",
       "Varnholt desktop WebSocket connection failed: "},
      {"not a URI", WsTestService::Answer::accept, "/hubs/a{b}", "Invalid Varnholt WebSocket request: "},
      {"certificate for another address", WsTestService::Answer::accept, "/hubs/channels",
       "Varnholt desktop WebSocket connection failed: ", "127.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.service) {
      service_ = std::make_unique<WsTestService>(*c.service, boost::asio::ip::make_address_v4(
                                                                 c.host == "localhost" ? "127.0.0.1" : c.host));
      start_gateway_for("wss://" + c.host + ":" + std::to_string(service_->port()));
    } else {
      start_gateway_for("wss://localhost:" + std::to_string(closed_port()));
    }
    ::testing::internal::CaptureStderr();
    // The constructor's synchronous handshake must succeed, so the failure shows only afterwards,
    // on the gateway's side toward the service.
    BrowserClient browser{gateway_->port(), c.target};
    std::string message;
    const auto ended = browser.read(message);
    const std::string written = ::testing::internal::GetCapturedStderr();
    // The socket is dropped, not closed with a WebSocket close, and the read ends before the time
    // limit.
    EXPECT_TRUE(ended && ended != websocket::error::closed && ended != boost::asio::error::timed_out)
        << ended.message();
    EXPECT_TRUE(written.starts_with(c.line_start)) << written;
    // A single line ending in a newline, whatever the cause.
    EXPECT_EQ(std::ranges::count(written, '\n'), 1) << written;
    EXPECT_TRUE(written.ends_with("\n"));
  }
}

TEST_F(HubBridgeTest, ServiceCertificateIsVerifiedThroughAHashedDirectory) {
  struct Case {
    const char* name;
    std::string root_pem;
    bool trusted;
  };
  // The second root is a newly made one, so the service's certificate does not chain to it.
  const Case cases[] = {
      {"its root in the directory", localhost_certificate().certificate_pem, true},
      {"another root in the directory", TestCertificate::make().certificate_pem, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = hashed_directory(c.trusted ? "trusted" : "untrusted", c.root_pem);
    // Removing SSL_CERT_FILE leaves the directory as the only source of roots for this gateway.
    const ScopedEnvironment no_file{"SSL_CERT_FILE", nullptr};
    const ScopedEnvironment directory{"SSL_CERT_DIR", folder.c_str()};
    // The gateway starts only after both variables are set.
    start();
    ::testing::internal::CaptureStderr();
    BrowserClient browser{gateway_->port(), "/hubs/channels"};
    std::string message;
    const auto sent = browser.send(true, "hello");
    const auto read = browser.read(message);
    const std::string written = ::testing::internal::GetCapturedStderr();
    // Removed before the checks, so the folder goes whatever they find.
    std::filesystem::remove_all(folder);
    if (c.trusted) {
      EXPECT_FALSE(sent);
      EXPECT_FALSE(read);
      EXPECT_EQ(message, "hello");
      EXPECT_EQ(written, "");
    } else {
      // An untrusted service ends the page's socket with an error, and the gateway writes a
      // connection-failure line.
      EXPECT_TRUE(read && read != boost::asio::error::timed_out) << read.message();
      EXPECT_TRUE(written.starts_with("Varnholt desktop WebSocket connection failed: ")) << written;
    }
  }
}

// The roots are read for every connection: what the folder holds when a bridge connects is what
// it trusts, whatever an earlier bridge of the same gateway found there.
TEST_F(HubBridgeTest, EachConnectionTrustsWhatTheDirectoryHoldsThen) {
  struct Step {
    const char* name;
    std::string root_pem;  // empty: the folder holds nothing
    std::string written;   // on standard error; "*" for any connection failure but the one for no roots
  };
  const std::string no_roots =
      "Varnholt desktop WebSocket connection failed: no trusted root certificates could be loaded from "
      "SSL_CERT_FILE or SSL_CERT_DIR\n";
  // The steps alternate so that a root trusted, then missing, then replaced shows whether anything
  // from an earlier bridge is kept.
  const Step steps[] = {
      {"its root", localhost_certificate().certificate_pem, ""},
      {"its root removed", "", no_roots},
      {"another root of the same name", TestCertificate::make().certificate_pem, "*"},
      {"its root back", localhost_certificate().certificate_pem, ""},
      {"its root removed again", "", no_roots},
  };
  // The gateway starts once, with an empty folder; each step refills it before a new connection.
  const auto folder = hashed_directory("changing", "");
  const ScopedEnvironment no_file{"SSL_CERT_FILE", nullptr};
  const ScopedEnvironment directory{"SSL_CERT_DIR", folder.c_str()};
  start();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    fill_hashed_directory(folder, step.root_pem);
    ::testing::internal::CaptureStderr();
    BrowserClient browser{gateway_->port(), "/hubs/channels"};
    std::string message;
    // The send result is not checked, since failing steps may drop the socket before it completes.
    browser.send(true, "hello");
    const auto read = browser.read(message);
    const std::string written = ::testing::internal::GetCapturedStderr();
    if (step.written.empty()) {
      EXPECT_FALSE(read) << read.message();
      EXPECT_EQ(message, "hello");
      EXPECT_EQ(written, "");
    } else {
      EXPECT_TRUE(read && read != boost::asio::error::timed_out) << read.message();
      // A wrong root fails verification, and that failure must be told apart from the one for no
      // roots.
      if (step.written == "*") {
        EXPECT_TRUE(written.starts_with("Varnholt desktop WebSocket connection failed: ")) << written;
        EXPECT_NE(written, no_roots);
      } else {
        EXPECT_EQ(written, step.written);
      }
    }
  }
  // Cleared once at the end; each step's refill already wiped the previous contents.
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace duskhaven::gateway::testing
