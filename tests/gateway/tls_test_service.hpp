#pragma once
// An HTTPS service on 127.0.0.1 that records what it receives and answers with raw bytes.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway/server/runtime.hpp"
#include "test_certificate.hpp"

namespace duskhaven::gateway::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // wire order, names in lower case
  std::string body;                                          // with any chunked framing removed

  std::vector<std::string> values(std::string_view name) const;
};

// The answer to one request: raw bytes written piece by piece, each its own TLS record. A
// `HOLD` piece waits until release() is called, or until the gateway lets the connection go; a
// `RENEGOTIATE` piece (TLS 1.2 only, one per answer) asks the gateway for a new handshake and
// waits until it has completed. After the pieces, `endless` is written again and again until
// `endless_bytes` went out or the gateway stops taking them. Then `close` drops the connection
// without a TLS close, `reset` with a TCP reset; `close_notify` ends the TLS session and leaves
// the TCP connection open until the gateway closes it.
struct Reply {
  static inline const std::string HOLD = "\x01hold";
  static inline const std::string RENEGOTIATE = "\x01renegotiate";
  std::vector<std::string> pieces;
  bool close = false;
  bool reset = false;
  bool close_notify = false;
  std::string endless = {};
  std::size_t endless_bytes = 0;
};

class TlsTestService {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  // `max_version` caps the TLS version, e.g. TLS1_2_VERSION for a service that renegotiates.
  explicit TlsTestService(const TestCertificate& certificate, int max_version = TLS1_3_VERSION);
  ~TlsTestService();

  std::string origin() const;  // "https://localhost:<port>"
  std::uint16_t port() const { return port_; }
  void respond(Handler handler);
  std::vector<ReceivedRequest> requests() const;
  int connections() const { return state_->connections; }  // accepted so far
  int open_connections() const { return state_->open; }     // not yet ended by either side
  void release() { state_->released = true; }
  void hold() { state_->released = false; }  // HOLD pieces wait again

  struct State {
    mutable std::mutex mutex;
    Handler handler;
    std::vector<ReceivedRequest> requests;
    std::atomic<int> connections = 0;
    std::atomic<int> open = 0;
    std::atomic<bool> released = false;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  std::uint16_t port_ = 0;
  Runtime runtime_{1};  // last: stopped first, while everything it runs still exists
};

// "HTTP/1.1 <status>" with the given header lines and a Content-Length body.
std::string raw_response(int status, std::string_view headers, std::string_view body);

} // namespace duskhaven::gateway::testing
