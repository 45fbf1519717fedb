#include "gateway/http/page_reader.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/read_size.hpp>

#include <utility>

namespace duskhaven::gateway {

namespace asio = boost::asio;

constexpr std::size_t READ_SIZE = 65536;

struct PageReader::State {
  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;
  asio::cancellation_signal& leave;
  bool open = true;      // the reader still exists
  bool reading = false;  // a read begun by watch() is under way
  bool ended = false;    // it ended in `result`, still to be taken by read_some()
  beast::error_code result = {};
  bool watching = false;
  bool persistent = false;
  bool left = false;
  asio::any_completion_handler<void()> waiter = {};  // the task waiting for the read to end

  void finish(const beast::error_code& ec, std::size_t read) {
    reading = false;
    if (!open) return;
    buffer.commit(read);
    ended = ec.failed();
    result = ec;
    const bool page_ended = read == 0 && ec && ec != asio::error::operation_aborted &&
                            (ec != asio::error::eof || persistent);
    if (watching && page_ended) {
      left = true;
      watching = false;
      leave.emit(asio::cancellation_type::terminal);
    }
    if (waiter) waiter();  // empties it first
  }
};

namespace {

// The handler of a read begun early. Dropped unrun, when the event loop shuts down, it lets
// the task that waits for it go too.
struct ReadDone {
  std::shared_ptr<PageReader::State> state;

  explicit ReadDone(std::shared_ptr<PageReader::State> s) : state(std::move(s)) {}
  ReadDone(ReadDone&&) noexcept = default;
  ReadDone& operator=(ReadDone&&) noexcept = default;
  ~ReadDone() {
    if (!state) return;
    state->reading = false;
    const asio::any_completion_handler<void()> waiter(std::move(state->waiter));
  }

  void operator()(const beast::error_code& ec, std::size_t read) { std::exchange(state, nullptr)->finish(ec, read); }
};

} // namespace

PageReader::PageReader(beast::tcp_stream& stream, beast::flat_buffer& buffer, asio::cancellation_signal& leave)
    : state_(std::make_shared<State>(State{.stream = stream, .buffer = buffer, .leave = leave})) {}

PageReader::~PageReader() {
  state_->open = false;
  boost::system::error_code ignored;
  if (state_->reading) state_->stream.socket().cancel(ignored);
}

asio::awaitable<beast::error_code> PageReader::read_some(RequestParser& parser) {
  State& state = *state_;
  for (;;) {
    beast::error_code ec;
    if (!feed_buffered(state.buffer, parser, ec)) co_return ec;
    if (std::exchange(state.ended, false)) co_return read_ended(parser, state.result);
    if (state.reading) {
      co_await async_wait_read(asio::use_awaitable);
      continue;
    }
    auto [read_ec, read] = co_await state.stream.async_read_some(
        state.buffer.prepare(beast::read_size(state.buffer, READ_SIZE)), asio::as_tuple(asio::use_awaitable));
    state.buffer.commit(read);
    if (read_ec) co_return read_ended(parser, read_ec);
  }
}

void PageReader::reserve(std::size_t size) {
  if (!state_->reading) state_->buffer.reserve(size);
}

void PageReader::watch(bool persistent) {
  State& state = *state_;
  state.persistent = persistent;
  // Bytes waiting already (a body, or a pipelined next request), or the connection's end seen
  // already: nothing is left to watch for.
  if (state.buffer.size() != 0 || state.ended) return;
  state.watching = true;
  if (!state.reading) start_read();
}

void PageReader::unwatch() { state_->watching = false; }

bool PageReader::page_left() const { return state_->left; }

void PageReader::start_read() {
  state_->reading = true;
  state_->stream.socket().async_read_some(state_->buffer.prepare(beast::read_size(state_->buffer, READ_SIZE)),
                                          ReadDone(state_));
}

// Swapped in: the library's move assignment wraps the handler in a second one instead.
void PageReader::park(asio::any_completion_handler<void()> waiter) { state_->waiter.swap(waiter); }

} // namespace duskhaven::gateway
