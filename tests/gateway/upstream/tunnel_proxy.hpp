#pragma once
// A proxy on 127.0.0.1 that opens tunnels and records what it was asked: HTTP CONNECT over plain
// TCP or over TLS, or SOCKS5. With credentials set it refuses every tunnel that lacks them.
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateway/server/runtime.hpp"
#include "test_certificate.hpp"

namespace duskhaven::gateway::testing {

class TunnelProxy {
 public:
  enum class Kind { http, https, socks5 };
  struct Options {
    Kind kind = Kind::http;
    const TestCertificate* certificate = nullptr;  // for https
    std::optional<std::string> credentials;         // "user:password" that the proxy requires
  };

  TunnelProxy();
  explicit TunnelProxy(Options options);
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }

  struct Request {
    std::string method;         // "CONNECT" or "SOCKS5" (or what an HTTP client sent)
    std::string target;         // host and port as asked for
    std::string authorization;  // Proxy-Authorization as sent; for SOCKS5 "user:password"
  };
  std::vector<Request> requests() const;

  struct State {
    Options options;
    mutable std::mutex mutex;
    std::vector<Request> requests;
    void record(Request request);
  };

 private:
  std::shared_ptr<State> state_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  std::uint16_t port_ = 0;
  Runtime runtime_{1};  // last: stopped first
};

} // namespace duskhaven::gateway::testing
