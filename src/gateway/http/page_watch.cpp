#include "gateway/http/page_watch.hpp"

#include <sys/socket.h>

#include <cerrno>

namespace duskhaven::gateway {

namespace asio = boost::asio;

struct PageWatch::State {
  asio::cancellation_signal leave;  // cancels the step
  bool watching = true;             // the step is still running
  bool left = false;
};

// The wait is not cancelled when the step is over: it ends with the page's next bytes (the
// next request, read right after it) or with the connection, and then does nothing.
// Cancelling it would cost a trip through the event loop on every request.
PageWatch::PageWatch(Exchange& exchange) : state_(std::make_shared<State>()) {
  auto& socket = exchange.stream.socket();
  const bool persistent = exchange.parser.keep_alive();
  socket.async_wait(asio::socket_base::wait_read, [state = state_, fd = socket.native_handle(),
                                                   persistent](boost::system::error_code ec) {
    if (ec || !state->watching) return;
    char byte;
    const auto peeked = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return;
    if (peeked == 0 && !persistent) return;
    state->left = true;
    state->leave.emit(asio::cancellation_type::terminal);
  });
}

PageWatch::~PageWatch() {
  state_->watching = false;
  state_->leave.slot().clear();
}

asio::cancellation_slot PageWatch::slot() { return state_->leave.slot(); }

bool PageWatch::page_left() const { return state_->left; }

} // namespace duskhaven::gateway
