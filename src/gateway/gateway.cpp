#include "gateway/gateway.hpp"

#include <boost/asio/co_spawn.hpp>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "gateway/http/error_text.hpp"
#include "gateway/server/runtime.hpp"
#include "gateway/server/server.hpp"
#include "gateway/upstream/upstream_client.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One IPv4 loopback address, one attempt. The one option is address reuse, whose meaning on
// Linux is narrow: it lets the bind pass over connections of an earlier run still in TIME_WAIT
// (else a quit and restart within a minute fails), while a port that another socket listens on
// is refused all the same, so a second running copy still fails here.
std::expected<tcp::acceptor, GatewayError> bind_listener(asio::any_io_executor executor,
                                                         std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(GatewayError{error_text({errno, boost::system::system_category()})});
  tcp::acceptor listener{executor};
  boost::system::error_code ec;
  listener.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(GatewayError{error_text(ec)});
  }
  listener.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) listener.bind({asio::ip::address_v4::loopback(), port}, ec);
  if (!ec) listener.listen(GATEWAY_LISTEN_BACKLOG, ec);  // the acceptor closes on failure
  if (ec) return std::unexpected(GatewayError{error_text(ec)});
  return listener;
}

// The service origin as a URL, kept only when it is written as the URL serialises it: a target
// URL is then the origin followed by the path and query, with no parse.
std::optional<url::Url> serialised_origin(const std::string& origin) {
  auto parsed = url::parse(origin);
  if (!parsed || parsed->href() != origin + "/") return std::nullopt;
  return std::move(*parsed);
}

} // namespace

// Every asset request decompresses its file into a fresh buffer of up to a few megabytes. Left
// to its defaults the allocator maps and unmaps each such buffer, and the kernel then faults in
// and zeroes every page again on every request: keep them in the heap instead.
void keep_large_buffers_in_heap() {
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

std::expected<std::string, GatewayError> start_gateway(
    Runtime& runtime, std::shared_ptr<const context::AssetStore> assets, GatewayConfig config) {
  const auto executor = runtime.executor();
  auto listener = bind_listener(executor, config.port);
  if (!listener) return std::unexpected(listener.error());
  const std::string port = std::to_string(listener->local_endpoint().port());

  auto http_client = UpstreamClient::create();
  if (!http_client) return std::unexpected(GatewayError{http_client.error()});

  keep_large_buffers_in_heap();
  auto service_url = serialised_origin(config.service_origin);
  auto state = std::make_shared<const GatewayState>(GatewayState{
      .assets = std::move(assets),
      .http_client = std::move(*http_client),
      .expected_host = "127.0.0.1:" + port,
      .config = std::move(config),
      .service_url = std::move(service_url),
  });
  asio::co_spawn(executor, run_gateway_server(std::move(*listener), std::move(state), runtime),
                 [](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& error) {
                     std::fprintf(stderr, "Varnholt desktop gateway stopped: %s\n", error.what());
                   }
                 });
  return "http://127.0.0.1:" + port;
}

} // namespace duskhaven::gateway
