#pragma once
// The gateway in front of a local HTTPS service, and a page connection driven by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "test_support.hpp"
#include "tls_test_service.hpp"

namespace duskhaven::gateway::testing {

// The process's test certificate, trusted through SSL_CERT_FILE; proxy variables cleared.
const TestCertificate& trusted_certificate();

// A loopback port that nothing listens on.
std::uint16_t closed_port();

// Polls `done` until it holds or `limit` passed.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A request without a body on a connection that stays open.
inline std::string keep_alive_request(std::string_view request_line, std::string_view host) {
  return std::string(request_line) + " HTTP/1.1\r\nHost: " + std::string(host) + "\r\n\r\n";
}

// One page connection read a little at a time.
class PageConnection {
 public:
  explicit PageConnection(std::uint16_t port);
  PageConnection(const PageConnection&) = delete;
  PageConnection& operator=(const PageConnection&) = delete;
  ~PageConnection();
  void send(std::string_view bytes);
  void shutdown_sending();
  void close();
  // Reads until `needle` has arrived, the peer closed, or a second passed.
  const std::string& read_until(std::string_view needle);
  bool peer_closed() const { return peer_closed_; }

 private:
  int fd_;
  std::string received_;
  bool peer_closed_ = false;
};

struct ProxyTest : ::testing::Test {
  TlsTestService service{trusted_certificate()};
  std::shared_ptr<FakeAssetStore> store =
      std::make_shared<FakeAssetStore>(std::map<std::string, std::string, std::less<>>{{"/index.html", "page"}});
  RunningGateway gateway{store, {.port = 0, .service_origin = service.origin()}};

  std::string request(std::string_view request_line, std::string_view headers = "", std::string_view body = "") {
    return std::string(request_line) + " HTTP/1.1\r\nHost: " + gateway.host() + "\r\n" + std::string(headers) +
           "Connection: close\r\n\r\n" + std::string(body);
  }
  std::optional<Response> fetch(std::string_view request_line, std::string_view headers = "",
                                std::string_view body = "") {
    return parse_response(exchange_raw(gateway.port(), request(request_line, headers, body)),
                          request_line.starts_with("HEAD "));
  }
  // A gateway whose upstream client was built while `variables` were set; what the build wrote
  // to standard error goes to `build_errors`.
  std::unique_ptr<RunningGateway> gateway_with_environment(const std::map<std::string, std::string>& variables,
                                                           std::string* build_errors = nullptr) {
    for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
    ::testing::internal::CaptureStderr();
    auto built = std::make_unique<RunningGateway>(store, GatewayConfig{.port = 0, .service_origin = service.origin()});
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (build_errors) *build_errors = errors;
    for (const auto& [name, value] : variables) ::unsetenv(name.c_str());
    return built;
  }
  // The service answers every request with `raw` bytes.
  void answer(std::string raw) {
    service.respond([raw](const ReceivedRequest&) { return Reply{{raw}}; });
  }
};

} // namespace duskhaven::gateway::testing
