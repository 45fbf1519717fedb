// Host admission and the asset road of the fallback handler.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace duskhaven::gateway::testing {
namespace {

struct AdmissionTest : ::testing::Test {
  std::shared_ptr<FakeAssetStore> store = std::make_shared<FakeAssetStore>(
      std::map<std::string, std::string, std::less<>>{{"/index.html", "<!doctype html>page"},
                                                      {"/main.js", "console.log(1)"}});
  // Nothing listens on the service port: admitted service paths answer 502.
  RunningGateway gateway{store, {.port = 0, .service_origin = "https://127.0.0.1:1"}};

  std::optional<Response> send(std::string_view method, std::string_view target,
                               std::string_view headers, bool head = false) {
    return parse_response(exchange_raw(gateway.port(), std::string(method) + " " +
                                                           std::string(target) + " HTTP/1.1\r\n" +
                                                           std::string(headers) +
                                                           "Connection: close\r\n\r\n"),
                          head);
  }
  std::string host_line() const { return "Host: " + gateway.host() + "\r\n"; }
};

TEST_F(AdmissionTest, OnlyTheExactFirstHostIsAdmitted) {
  const std::string port = std::to_string(gateway.port());
  const struct {
    std::string headers;
    int status;
  } cases[] = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 421},
      {"Host: 127.0.0.1\r\n", 421},
      {"Host: 127.0.0.1:80\r\n", 421},
      {"", 421},
      {"Host: 127.0.0.1:" + port + " \r\n", 200},  // the parser trims optional whitespace
      {"Host: 127.0.0.1:" + port + "\r\nHost: other\r\n", 200},
      {"Host: other\r\nHost: 127.0.0.1:" + port + "\r\n", 421},
      {"Host: 127.0.0.1:" + port + "\xff\r\n", 421},
      {"Host: 127.0.0.1:" + port + "\tx\r\n", 421},
  };
  for (const auto& c : cases) {
    for (const std::string_view target : {"/", "/api/me"}) {
      const auto response = send("GET", target, c.headers);
      ASSERT_TRUE(response) << c.headers;
      const int expected = c.status == 200 && target == "/api/me" ? 502 : c.status;
      EXPECT_EQ(response->status, expected) << c.headers << target;
      if (c.status == 421) {
        EXPECT_EQ(response->body, "");
      }
    }
  }
}

TEST_F(AdmissionTest, ServesTheAssetWithItsTypeAndPolicy) {
  const auto response = send("GET", "/index.html?v=2", host_line());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "<!doctype html>page");
  EXPECT_EQ(response->header("content-type"), "text/html");
  EXPECT_EQ(response->header("content-security-policy"), "default-src 'self'");
  EXPECT_FALSE(response->header("cache-control"));
  EXPECT_FALSE(response->header("content-encoding"));
}

TEST_F(AdmissionTest, HeadHasTheHeadersOfGetAndNoBody) {
  const auto bytes = exchange_raw(gateway.port(), "HEAD /main.js HTTP/1.1\r\n" + host_line() +
                                                      "\r\nGET /main.js HTTP/1.1\r\n" + host_line() +
                                                      "Connection: close\r\n\r\n");
  const auto head = parse_response(bytes, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-length"), "14");
  // The next response follows the head directly: nothing of a body in between.
  EXPECT_NE(bytes.find("\r\n\r\nHTTP/1.1 200"), std::string::npos) << bytes;
}

TEST_F(AdmissionTest, OtherMethodsAre405WithoutAllow) {
  for (const auto* method : {"POST", "PUT", "DELETE", "OPTIONS"}) {
    const auto response = send(method, "/", host_line() + "Content-Length: 2\r\n\r\nab");
    ASSERT_TRUE(response) << method;
    EXPECT_EQ(response->status, 405) << method;
    EXPECT_EQ(response->body, "");
    EXPECT_FALSE(response->header("allow"));
  }
}

TEST_F(AdmissionTest, InvalidHeaderTextsAreReplacedOrDropped) {
  store->content_type_of = "text/html\r\nX-Injected: 1";
  store->policy = "default-src 'self'\nX-Injected: 1";
  const auto response = send("GET", "/", host_line());
  ASSERT_TRUE(response);
  EXPECT_EQ(response->header("content-type"), "application/octet-stream");
  EXPECT_FALSE(response->header("content-security-policy"));
  EXPECT_FALSE(response->header("x-injected"));
}

TEST(AdmissionNotFound, NoPageAtAllIs404) {
  RunningGateway gateway{std::make_shared<FakeAssetStore>(std::map<std::string, std::string, std::less<>>{})};
  const auto response = parse_response(exchange_raw(
      gateway.port(), "GET /x HTTP/1.1\r\nHost: " + gateway.host() + "\r\n\r\n", 500));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "");
}

} // namespace
} // namespace duskhaven::gateway::testing
