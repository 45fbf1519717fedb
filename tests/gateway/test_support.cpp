/*
 * Test helpers built on real loopback sockets: a map-backed asset store, a gateway started on an
 * ephemeral port inside its own runtime, a raw exchange that writes bytes and reads until close or
 * silence, and a Beast parser for the reply. RunningGateway learns its port back from the base URL
 * that start_gateway returns. parse_response reads only the first response in those bytes and
 * gives its status, lower-cased headers and body.
 */
#include "test_support.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/read.hpp>

#include <poll.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <stdexcept>

namespace duskhaven::gateway::testing {

namespace http = boost::beast::http;

FakeAssetStore::FakeAssetStore(std::map<std::string, std::string, std::less<>> files)
    : files_(std::move(files)) {}

std::optional<std::string> FakeAssetStore::fetch(std::string_view key) const {
  const auto found = files_.find(key);
  if (found == files_.end()) return std::nullopt;
  return found->second;
}

std::expected<context::ServedAsset, context::AssetNotFound> FakeAssetStore::lookup_embedded_asset(
    std::string path) const {
  // Unknown paths fall back to "/index.html"; only when that is missing too is AssetNotFound
  // returned, and it carries the path that was asked for.
  auto body = fetch(path);
  if (!body) body = fetch("/index.html");
  if (!body) return std::unexpected(context::AssetNotFound{path});
  return context::ServedAsset{*body, content_type_of, policy};
}

// `runtime` is a member that is built before this body runs, so the gateway starts on it; a failed
// start throws with the gateway's own message.
RunningGateway::RunningGateway(std::shared_ptr<const context::AssetStore> assets, GatewayConfig config) {
  auto started = start_gateway(runtime, std::move(assets), std::move(config));
  if (!started) throw std::runtime_error(started.error().message);
  base_url = *started;
}

RunningGateway::~RunningGateway() = default;

std::uint16_t RunningGateway::port() const {
  return static_cast<std::uint16_t>(std::stoi(base_url.substr(base_url.rfind(':') + 1)));
}

std::string exchange_raw(std::uint16_t port, std::string_view request, int timeout_ms) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // Partial sends are resumed from `sent`; on a failed send the loop still goes on to read, so a
  // reply that the server sent before closing is still captured.
  for (std::size_t sent = 0; sent < request.size();) {
    const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early on a rejected request
    sent += static_cast<std::size_t>(n);
  }
  std::string received;
  pollfd poller{fd, POLLIN, 0};
  char chunk[65536];
  // Reading ends when the peer closes, on an error, or after `timeout_ms` with no data, so a
  // connection the server keeps alive costs the whole timeout.
  while (::poll(&poller, 1, timeout_ms) > 0) {
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

std::optional<std::string> Response::header(std::string_view name) const {
  const auto found = headers.find(std::string(name));
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

std::size_t Response::count(std::string_view name) const { return headers.count(std::string(name)); }

std::optional<Response> parse_response(std::string_view bytes, bool head_request) {
  http::response_parser<http::string_body> parser;
  // With `head_request` set, the parser expects no body even when Content-Length is present, as
  // for a reply to HEAD.
  parser.skip(head_request);
  parser.body_limit(boost::none);
  boost::system::error_code ec;
  // put() may consume only part of the input, so the rest is fed again until the message is done
  // or an error occurs.
  while (!bytes.empty() && !parser.is_done()) {
    const auto used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec) break;
    bytes.remove_prefix(used);
  }
  // A body delimited by connection close only completes on put_eof; running out of bytes
  // mid-message is handled the same way.
  if (ec == http::error::need_more || (!ec && !parser.is_done())) parser.put_eof(ec);
  // A Response is returned once the header is parsed, even when the body was cut short.
  if (!parser.is_header_done()) return std::nullopt;
  Response response;
  const auto& message = parser.get();
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    std::string name(field.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    response.headers.emplace(std::move(name), std::string(field.value()));
  }
  response.body = message.body();
  return response;
}

} // namespace duskhaven::gateway::testing
