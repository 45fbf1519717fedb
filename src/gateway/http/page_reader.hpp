#pragma once
// The one reader of a page's connection, which also notices the page leaving.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <memory>

#include "gateway/http/request_parser.hpp"

namespace duskhaven::gateway {

// Reads the page's requests into the connection's buffer. While the gateway waits for the
// service (watch()), the read of the page's next request begins early: its ending tells at once,
// without a wait of its own, that the page left, and it then emits terminal cancellation on the
// connection task's `leave` signal, which ends whatever the task waits for. A reset always
// counts as the page leaving; the end of the page's sending counts only on a persistent
// connection, because a page that sends no further request may half-close and still read the
// answer. Bytes of a pipelined next request stay in the buffer for that request and end the
// watching. After the exchange the read goes on as the next request's.
class PageReader {
 public:
  PageReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, boost::asio::cancellation_signal& leave);
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;
  ~PageReader();

  // read_bounded_some on the page's connection, taking over a read that watch() began.
  boost::asio::awaitable<beast::error_code> read_some(RequestParser& parser);

  // Lets later reads take up to `size` bytes at once; not while a read is under way.
  void reserve(std::size_t size);

  void watch(bool persistent);
  void unwatch();
  bool page_left() const;

  struct State;

 private:
  void start_read();

  template <class Token>
  auto async_wait_read(Token&& token) {
    return boost::asio::async_initiate<Token, void()>(
        [this](auto handler) { park(boost::asio::any_completion_handler<void()>(std::move(handler))); }, token);
  }
  void park(boost::asio::any_completion_handler<void()> waiter);

  std::shared_ptr<State> state_;  // shared with the read under way, which may end after the reader
};

// Watches the page for the life of a step of the exchange.
class PageWatch {
 public:
  PageWatch(PageReader& reader, bool persistent) : reader_(reader) { reader_.watch(persistent); }
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;
  ~PageWatch() { reader_.unwatch(); }

 private:
  PageReader& reader_;
};

} // namespace duskhaven::gateway
