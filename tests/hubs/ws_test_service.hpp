#pragma once
// A TLS WebSocket service on 127.0.0.1 for the hub bridge's tests. It records each handshake
// and what happens on its sockets, echoes messages, and obeys text commands:
//   "close <code>"   closes with that code and the reason "service closing"
//   "ping <payload>" sends a ping
//   "frame <bytes>"  sends one unfragmented binary frame of that many bytes
//   "close-and-drop <code>"     sends a Close frame, then closes TCP without ending TLS
//   "close-and-end-tls <code>"  sends a Close frame, then ends TLS (close_notify) and TCP
//   "pause <ms>"     reads nothing for that long, then records "resumed"
//   "ignore-close"   from then on reads bytes without answering anything, and records
//                    "transport-ended" when the connection ends
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace duskhaven::gateway::testing {

struct RecordedHandshake {
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
};

class WsTestService {
 public:
  enum class Answer { accept, unauthorized };

  // Listens on `address`, a loopback address, port chosen by the system.
  explicit WsTestService(Answer answer = Answer::accept,
                         boost::asio::ip::address_v4 address = boost::asio::ip::address_v4::loopback());
  ~WsTestService();

  std::uint16_t port() const { return port_; }
  std::string ws_origin() const { return "wss://localhost:" + std::to_string(port_); }

  std::optional<RecordedHandshake> next_handshake(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // "text:<payload>", "binary:<size>", "ping:<payload>", "pong:<payload>",
  // "closed:<code the peer sent>", "close-answered:<code of the peer's answer>", "ended",
  // "resumed", "transport-ended".
  std::optional<std::string> next_event(std::chrono::milliseconds wait = std::chrono::seconds(5));

 private:
  template <class T>
  struct Queue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    void push(T item);
    std::optional<T> pop(std::chrono::milliseconds wait);
  };

  void record(std::string event) { events_.push(std::move(event)); }
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  Answer answer_;
  boost::asio::io_context context_;
  boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
  boost::asio::ip::tcp::acceptor acceptor_{context_};
  std::uint16_t port_ = 0;
  Queue<RecordedHandshake> handshakes_;
  Queue<std::string> events_;
  std::thread thread_;
};

} // namespace duskhaven::gateway::testing
