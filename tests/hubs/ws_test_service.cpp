/*
 * Runs a TLS WebSocket server on its own thread and io_context. The constructor loads the shared
 * localhost certificate, binds a system-chosen port and starts accept_loop, which starts one serve
 * coroutine for each connection. serve records the upgrade request, refuses it with 401 or accepts
 * it, then echoes messages and acts on text commands. It pushes events into mutex-guarded queues
 * that the test thread drains with a timeout. The destructor stops the context and joins the
 * thread.
 */
#include "ws_test_service.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "test_certificate.hpp"

namespace duskhaven::gateway::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

int received_code(const websocket::close_reason& reason) {
  // A Close without a status code is reported as 1005, the standard "no status received" value, so
  // tests can tell it apart from a real code.
  return reason.code == websocket::close_code::none ? 1005 : static_cast<int>(reason.code);
}
} // namespace

template <class T>
void WsTestService::Queue<T>::push(T item) {
  {
    std::lock_guard lock{mutex};
    items.push_back(std::move(item));
  }
  // Notifying after the lock is released means a woken waiter does not block at once on the mutex.
  ready.notify_all();
}

template <class T>
std::optional<T> WsTestService::Queue<T>::pop(std::chrono::milliseconds wait) {
  std::unique_lock lock{mutex};
  // The predicate form survives spurious wakeups and sees items pushed before the wait began. It
  // returns nullopt only when the wait times out with the queue still empty.
  if (!ready.wait_for(lock, wait, [&] { return !items.empty(); })) return std::nullopt;
  T item = std::move(items.front());
  items.pop_front();
  return item;
}

WsTestService::WsTestService(Answer answer, asio::ip::address_v4 address) : answer_(answer) {
  const auto& certificate = localhost_certificate();
  tls_.use_certificate_chain(asio::buffer(certificate.certificate_pem));
  tls_.use_private_key(asio::buffer(certificate.private_key_pem), asio::ssl::context::pem);
  acceptor_.open(tcp::v4());
  // Port 0 lets the system choose a free port, which is read back from the bound endpoint.
  acceptor_.bind({address, 0});
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  // The accept coroutine is queued before the thread starts, so run has work and does not return
  // at once.
  asio::co_spawn(context_, accept_loop(), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

WsTestService::~WsTestService() {
  // stop abandons pending operations. The join must finish before the members that the coroutines
  // use are destroyed.
  context_.stop();
  thread_.join();
}

std::optional<RecordedHandshake> WsTestService::next_handshake(std::chrono::milliseconds wait) {
  return handshakes_.pop(wait);
}

std::optional<std::string> WsTestService::next_event(std::chrono::milliseconds wait) {
  return events_.pop(wait);
}

asio::awaitable<void> WsTestService::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(use_tuple);
    // Any accept error, such as the acceptor closing during shutdown, ends the loop.
    if (ec) co_return;
    asio::co_spawn(context_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> WsTestService::serve(tcp::socket socket) {
  websocket::stream<asio::ssl::stream<beast::tcp_stream>> ws{beast::tcp_stream{std::move(socket)}, tls_};
  if (auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, use_tuple); ec)
    co_return;

  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The upgrade request is read over TLS by hand, so it can be recorded and possibly refused
  // before the WebSocket layer sees it. The same request is then passed to async_accept.
  if (auto [ec, n] = co_await http::async_read(ws.next_layer(), buffer, request, use_tuple); ec) co_return;
  RecordedHandshake handshake{std::string{request.target()}, {}};
  for (const auto& field : request) handshake.headers.emplace_back(field.name_string(), field.value());
  handshakes_.push(std::move(handshake));

  if (answer_ == Answer::unauthorized) {
    // 11 is Beast's encoding of HTTP/1.1.
    http::response<http::string_body> refusal{http::status::unauthorized, 11};
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await http::async_write(ws.next_layer(), refusal, use_tuple);
    co_return;
  }

  // A maximum of 0 lifts the message size limit, so large test messages are read whole.
  ws.read_message_max(0);
  ws.auto_fragment(true);
  ws.write_buffer_bytes(1024 * 1024);
  // A Close is recorded when it is read: the peer may end the connection before its answer.
  bool close_read = false;
  // The callback runs inside reads, so control frames are recorded in the order they arrive
  // relative to data messages.
  ws.control_callback([this, &ws, &close_read](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) record("ping:" + std::string{payload});
    if (kind == websocket::frame_type::pong) record("pong:" + std::string{payload});
    if (kind == websocket::frame_type::close) {
      close_read = true;
      record("closed:" + std::to_string(received_code(ws.reason())));
    }
  });
  if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) co_return;

  // The buffer is cleared before each read, so it holds exactly one message.
  for (buffer.clear();; buffer.clear()) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) {
      // A read that ends after a Close was seen has already recorded "closed:"; otherwise the
      // connection ended without one.
      if (!close_read) record("ended");
      co_return;
    }
    const std::string message = beast::buffers_to_string(buffer.data());
    // Binary messages are logged by size only, since their bytes may not be printable.
    record(ws.got_text() ? "text:" + message : "binary:" + std::to_string(message.size()));
    if (!ws.got_text()) {
      ws.binary(true);
      co_await ws.async_write(buffer.data(), use_tuple);
    } else if (message.starts_with("close ")) {
      const auto code = static_cast<websocket::close_code>(std::stoi(message.substr(6)));
      co_await ws.async_close(websocket::close_reason{code, "service closing"}, use_tuple);
      // After async_close completes, reason() holds the code from the peer's answering Close.
      record("close-answered:" + std::to_string(received_code(ws.reason())));
      co_return;
    } else if (message.starts_with("close-and-drop ") || message.starts_with("close-and-end-tls ")) {
      // A Close frame, then the end of the connection without waiting for the answer.
      const auto code = static_cast<std::uint16_t>(std::stoi(message.substr(message.find(' ') + 1)));
      // A hand-built unmasked Close frame: 0x88 is a final frame with the close opcode, and 2 is
      // the length of the big-endian code. It is written below the WebSocket layer, so Beast
      // neither sends its own Close nor waits for an answer.
      const char frame[] = {'\x88', 2, static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
      co_await asio::async_write(ws.next_layer(), asio::buffer(frame), use_tuple);
      if (message.starts_with("close-and-end-tls ")) co_await ws.next_layer().async_shutdown(use_tuple);
      // Closing the lowest layer drops the TCP connection. In the drop case this happens with no
      // TLS close_notify sent.
      beast::get_lowest_layer(ws).close();
      co_return;
    } else if (message.starts_with("pause ")) {
      // Nothing is read during the pause, so the peer's data stays unread until the timer fires.
      asio::steady_timer pause{ws.get_executor(), std::chrono::milliseconds(std::stoi(message.substr(6)))};
      co_await pause.async_wait(use_tuple);
      record("resumed");
    } else if (message == "ignore-close") {
      // From here on the bytes are read below the WebSocket layer and nothing is answered.
      ws.control_callback();
      char bytes[512];
      for (;;) {
        auto [read_error, read] = co_await ws.next_layer().async_read_some(asio::buffer(bytes), use_tuple);
        if (read_error) break;
      }
      record("transport-ended");
      co_return;
    } else if (message.starts_with("ping ")) {
      co_await ws.async_ping(websocket::ping_data{message.substr(5)}, use_tuple);
    } else if (message.starts_with("frame ")) {
      const std::string frame(std::stoul(message.substr(6)), 'f');
      // With auto-fragmenting off, the whole payload goes out as one frame whatever its size. It
      // is turned back on for later echoes.
      ws.auto_fragment(false);
      ws.binary(true);
      co_await ws.async_write(asio::buffer(frame), use_tuple);
      ws.auto_fragment(true);
    } else {
      // Any other text is echoed back as text.
      ws.text(true);
      co_await ws.async_write(buffer.data(), use_tuple);
    }
  }
}

} // namespace duskhaven::gateway::testing
