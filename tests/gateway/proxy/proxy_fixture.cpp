/*
 * Out-of-line helpers for the proxy tests: one process-wide test certificate, a loopback port
 * nobody listens on, and a raw page socket. The certificate is built once, after the proxy
 * variables are cleared. A PageConnection owns its socket from construction until close or
 * destruction. read_until keeps appending to one buffer across calls, so each needle is searched
 * in everything received so far.
 */
#include "proxy_fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace duskhaven::gateway::testing {

const TestCertificate& trusted_certificate() {
  // A function-local static is initialised once, so the variables are cleared and the certificate
  // made only on the first call. Every later fixture reuses that one certificate.
  static const TestCertificate certificate = [] {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"})
      ::unsetenv(name);
    auto made = TestCertificate::make();
    made.trust_through_ssl_cert_file();
    return made;
  }();
  return certificate;
}

std::uint16_t closed_port() {
  boost::asio::io_context context;
  // Binding port 0 lets the kernel pick a free loopback port. The acceptor is destroyed on return,
  // so nothing listens there afterwards.
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::address_v4::loopback(), 0});
  return probe.local_endpoint().port();
}

PageConnection::PageConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is only a non-fatal test failure; the object is still built.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
}

PageConnection::~PageConnection() { close(); }

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
void PageConnection::send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

void PageConnection::shutdown_sending() { ::shutdown(fd_, SHUT_WR); }

void PageConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 lets the destructor call close again after an explicit close.
  fd_ = -1;
}

const std::string& PageConnection::read_until(std::string_view needle) {
  pollfd poller{fd_, POLLIN, 0};
  char chunk[65536];
  // The one-second limit applies to each poll, not in total, so a steady trickle of data keeps the
  // loop going. A needle already in received_ returns at once.
  while (received_.find(needle) == std::string::npos && ::poll(&poller, 1, 1000) > 0) {
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    // Both a recv of 0 (orderly close) and -1 (error) count as the peer having closed.
    peer_closed_ = n <= 0;
    if (peer_closed_) break;
    received_.append(chunk, static_cast<std::size_t>(n));
  }
  return received_;
}

} // namespace duskhaven::gateway::testing
