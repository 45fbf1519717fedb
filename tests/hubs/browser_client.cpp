/*
 * Wraps a Beast WebSocket stream on its own io_context. The constructor connects and handshakes
 * synchronously. send and read each start one asynchronous operation, then pump the context
 * through run_until until that operation's handler has stored an error code or the limit passes.
 * The control callback appends each ping and pong seen during reads to controls_.
 */
#include "browser_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>

#include <optional>

namespace duskhaven::gateway::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

BrowserClient::BrowserClient(std::uint16_t gateway_port, const std::string& target,
                             std::function<void(websocket::request_type&)> decorate) {
  ws_.next_layer().connect({asio::ip::address_v4::loopback(), gateway_port});
  if (decorate) ws_.set_option(websocket::stream_base::decorator(decorate));
  // Zero lifts Beast's incoming message size cap, so messages of tens of MiB can be read whole.
  ws_.read_message_max(0);
  ws_.handshake("127.0.0.1:" + std::to_string(gateway_port), target);
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) controls_.push_back("ping:" + std::string{payload});
    if (kind == websocket::frame_type::pong) controls_.push_back("pong:" + std::string{payload});
  });
}

bool BrowserClient::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  context_.restart();
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // run_one_until returns 0 both at the deadline and when the context runs out of work and
    // stops; restarting lets handlers queued later still run.
    if (context_.run_one_until(deadline) == 0 && context_.stopped()) context_.restart();
  }
  return done();
}

beast::error_code BrowserClient::send(bool text, const std::string& payload) {
  std::optional<beast::error_code> result;
  ws_.text(text);
  ws_.async_write(asio::buffer(payload), [&](beast::error_code ec, std::size_t) { result = ec; });
  if (!run_until([&] { return result.has_value(); })) return asio::error::timed_out;
  return *result;
}

beast::error_code BrowserClient::read(std::string& message, std::chrono::milliseconds limit) {
  std::optional<beast::error_code> result;
  beast::flat_buffer buffer;
  ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
  if (!run_until([&] { return result.has_value(); }, limit)) {
    // Closing the TCP socket makes the pending read complete with an error, so its handler, which
    // refers to this frame's locals, runs before they go away.
    ws_.next_layer().close();
    run_until([&] { return result.has_value(); });
    return asio::error::timed_out;
  }
  message = beast::buffers_to_string(buffer.data());
  return *result;
}

} // namespace duskhaven::gateway::testing
