#pragma once
// Watching the page's connection while the gateway waits for the service.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <optional>

#include "gateway/http/exchange.hpp"

namespace duskhaven::gateway {

// While alive, notices when the page's connection ends and then emits terminal cancellation on
// its slot. A reset always counts as the page leaving; the end of the page's sending counts
// only on a persistent connection, because a page that sends no further request may half-close
// and still read the answer. Bytes of a pipelined next request stay where they are and end the
// watching.
class PageWatch {
 public:
  explicit PageWatch(Exchange& exchange);
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;
  ~PageWatch();

  boost::asio::cancellation_slot slot();
  bool page_left() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Runs `step` as a task of its own while the page's connection is watched; nothing when the
// page left, which cancels the step where it waits.
template <class T>
boost::asio::awaitable<std::optional<T>> while_page_waits(Exchange& exchange, boost::asio::awaitable<T> step) {
  PageWatch watch(exchange);
  std::optional<T> result;
  try {
    result.emplace(co_await boost::asio::co_spawn(co_await boost::asio::this_coro::executor, std::move(step),
                                                  boost::asio::bind_cancellation_slot(watch.slot(),
                                                                                      boost::asio::use_awaitable)));
  } catch (const boost::system::system_error&) {
    // A cancelled step may end by throwing operation_aborted from its next wait.
    if (!watch.page_left()) throw;
  }
  if (watch.page_left()) result.reset();
  co_return result;
}

} // namespace duskhaven::gateway
