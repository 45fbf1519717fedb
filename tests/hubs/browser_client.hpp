#pragma once
// The page's side of a hub WebSocket in tests: a plain WebSocket client to the gateway whose
// operations each run with a time limit.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace duskhaven::gateway::testing {

class BrowserClient {
 public:
  using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

  BrowserClient(std::uint16_t gateway_port, const std::string& target,
                std::function<void(boost::beast::websocket::request_type&)> decorate = {});

  Socket& socket() { return ws_; }
  // Pings and pongs received, as "ping:<payload>" and "pong:<payload>".
  const std::vector<std::string>& controls() const { return controls_; }

  // Runs the started operations until `done` holds or the time is up.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

  boost::system::error_code send(bool text, const std::string& payload);
  // Reads one message into `message` within `limit`; the error ends the read.
  boost::system::error_code read(std::string& message, std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  boost::asio::io_context context_;
  Socket ws_{context_};
  std::vector<std::string> controls_;
};

} // namespace duskhaven::gateway::testing
