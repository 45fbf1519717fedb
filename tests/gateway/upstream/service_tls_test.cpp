// The service's TLS as the upstream client meets it: renegotiation, and the trusted roots that
// SSL_CERT_FILE and SSL_CERT_DIR give.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "proxy/proxy_fixture.hpp"

namespace duskhaven::gateway::testing {
namespace {

std::optional<Response> fetch_from(const RunningGateway& gateway, std::string_view request_line) {
  return parse_response(exchange_raw(gateway.port(), std::string(request_line) + " HTTP/1.1\r\nHost: " +
                                                         gateway.host() + "\r\nConnection: close\r\n\r\n"));
}

// Sets variables for its own life and puts the earlier values back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& variables) {
    for (const auto& [name, value] : variables) {
      const char* before = std::getenv(name.c_str());
      earlier_[name] = before ? std::optional<std::string>(before) : std::nullopt;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : earlier_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> earlier_;
};

// A folder holding `certificate` under its subject hash, as OpenSSL looks roots up by name.
std::filesystem::path hashed_root_folder(const TestCertificate& certificate) {
  const auto folder = std::filesystem::temp_directory_path() / ("duskhaven-test-hashed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::unique_ptr<BIO, int (*)(BIO*)> pem{
      BIO_new_mem_buf(certificate.certificate_pem.data(), static_cast<int>(certificate.certificate_pem.size())),
      BIO_free};
  const std::unique_ptr<X509, void (*)(X509*)> x509{PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr), X509_free};
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x509.get()));
  std::ofstream(folder / name) << certificate.certificate_pem;
  return folder;
}

TEST_F(ProxyTest, AServiceThatRenegotiatesIsServed) {
  TlsTestService renegotiating{trusted_certificate(), TLS1_2_VERSION};
  RunningGateway proxied{store, {.port = 0, .service_origin = renegotiating.origin()}};
  const struct {
    std::string name;
    std::vector<std::string> pieces;
  } cases[] = {
      {"before the head", {Reply::RENEGOTIATE, raw_response(200, "", "renegotiated")}},
      {"within the body", {"HTTP/1.1 200 X\r\nContent-Length: 12\r\n\r\nrenego", Reply::RENEGOTIATE, "tiated"}},
  };
  for (const auto& c : cases) {
    renegotiating.respond([pieces = c.pieces](const ReceivedRequest&) { return Reply{pieces}; });
    const int connections_before = renegotiating.connections();
    PageConnection page(proxied.port());
    ::testing::internal::CaptureStderr();
    // Twice on one page connection: the renegotiated connection carries the second exchange too.
    for (const char* path : {"/api/1", "/api/2"}) {
      page.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: " + proxied.host() + "\r\n\r\n");
      const std::string received = page.read_until("\r\n\r\nrenegotiated");
      EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << c.name << ": " << received;
      EXPECT_TRUE(received.ends_with("\r\n\r\nrenegotiated")) << c.name << ": " << received;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_LE(renegotiating.connections() - connections_before, 1) << c.name;
  }
}

TEST_F(ProxyTest, AParkedConnectionThatHeardAnythingIsReplacedBeforeTheRequest) {
  const struct {
    std::string name;
    Reply ending;  // the answer to the first request, and what follows it
  } cases[] = {
      {"close_notify", {.pieces = {raw_response(200, "", "first")}, .close_notify = true}},
      {"end of the connection", {.pieces = {raw_response(200, "", "first")}, .close = true}},
      {"stray bytes", {.pieces = {raw_response(200, "", "first"), "HTTP/1.1 200 X\r\n"}}},
  };
  for (const auto& c : cases) {
    service.respond([&](const ReceivedRequest& r) {
      return r.target == "/api/first" ? c.ending : Reply{{raw_response(200, "", "second")}};
    });
    const auto requests_before = service.requests().size();
    PageConnection page(gateway.port());
    ::testing::internal::CaptureStderr();
    page.send("GET /api/first HTTP/1.1\r\nHost: " + gateway.host() + "\r\n\r\n");
    EXPECT_TRUE(page.read_until("first").ends_with("first")) << c.name;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the ending has arrived
    const int connections_before = service.connections();
    // On the same page connection, so on the same worker: the parked connection is taken, found
    // used and replaced; the request goes out once, on the new connection.
    page.send("GET /api/second HTTP/1.1\r\nHost: " + gateway.host() + "\r\n\r\n");
    EXPECT_TRUE(page.read_until("second").ends_with("\r\n\r\nsecond")) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(service.connections() - connections_before, 1) << c.name;
    EXPECT_EQ(service.requests().size() - requests_before, 2u) << c.name;
  }
  // Each used connection was closed when it was found so.
  for (int i = 0; i < 200 && service.open_connections() > 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LE(service.open_connections(), 3);
}

TEST_F(ProxyTest, RootsComeFromWhicheverOfFileAndFolderCanBeRead) {
  const auto hashed = hashed_root_folder(trusted_certificate());
  const auto empty = hashed.parent_path() / ("duskhaven-test-empty-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  const std::string trusted_file = std::getenv("SSL_CERT_FILE");
  const std::string missing = (hashed.parent_path() / "duskhaven-no-such-file.pem").string();
  const struct {
    std::string file, folder;
    int status;
  } cases[] = {
      {missing, hashed.string(), 200},
      {missing, empty.string() + ":" + hashed.string(), 200},
      {trusted_file, missing, 200},
      {missing, empty.string(), 502},
      {missing, missing, 502},
  };
  for (const auto& c : cases) {
    const std::string label = c.file + " " + c.folder;
    // Roots are read for each new connection: a fresh gateway, with the variables set while it connects.
    RunningGateway fresh{store, {.port = 0, .service_origin = service.origin()}};
    const ScopedEnvironment environment({{"SSL_CERT_FILE", c.file}, {"SSL_CERT_DIR", c.folder}});
    ::testing::internal::CaptureStderr();
    const auto response = fetch_from(fresh, "GET /api/roots");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(response) << label;
    EXPECT_EQ(response->status, c.status) << label;
    EXPECT_EQ(errors.empty(), c.status == 200) << label << ": " << errors;
  }
  std::filesystem::remove_all(hashed);
  std::filesystem::remove_all(empty);
}

} // namespace
} // namespace duskhaven::gateway::testing
