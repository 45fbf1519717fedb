#include "gateway/server/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>

#include <memory>

#include "gateway/http/exchange.hpp"
#include "gateway/server/admission.hpp"
#include "gateway/server/hubs_route.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// "/hubs/" followed by at least one character goes to the hubs route; everything else to
// the fallback, whatever the method.
asio::awaitable<Disposition> route(Exchange& exchange) {
  constexpr std::string_view hubs = "/hubs/";
  const auto path = target_path(exchange.head().target());
  if (path.size() > hubs.size() && path.starts_with(hubs)) co_return co_await hubs_handler(exchange);
  co_return co_await fallback_handler(exchange);
}

// `leave` ends what the task waits for when the page leaves during an exchange (PageReader).
asio::awaitable<void> serve_connection(beast::tcp_stream stream, std::shared_ptr<const GatewayState> state,
                                       asio::cancellation_signal& leave) {
  beast::flat_buffer buffer;
  PageReader reader(stream, buffer, leave);
  for (;;) {
    RequestParser parser;
    beast::error_code ec;
    while (!ec && !parser.is_header_done()) ec = co_await reader.read_some(parser);
    if (ec) {
      if (is_request_fault(ec)) co_await refuse_request(stream, ec);
      break;
    }
    Exchange exchange{stream, buffer, parser, reader, state};
    const Disposition disposition = co_await route(exchange);
    if (disposition == Disposition::handed_over) co_return;
    if (disposition == Disposition::close || !exchange.keep_alive) break;
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

} // namespace

asio::awaitable<void> run_gateway_server(tcp::acceptor listener,
                                         std::shared_ptr<const GatewayState> state, Runtime& runtime) {
  const auto executor = listener.get_executor();
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(runtime.next_executor(), use_tuple);
    if (ec) {
      if (ec == asio::error::connection_refused || ec == asio::error::connection_reset ||
          ec == asio::error::connection_aborted)
        continue;
      // Out of descriptors or similar: give the system a moment, then accept again.
      asio::steady_timer pause{executor, ACCEPT_RETRY_PAUSE};
      co_await pause.async_wait(use_tuple);
      continue;
    }
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    // Streamed responses go out as a head and then body pieces: without no-delay each later
    // write would wait for the page's delayed acknowledgement.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    const auto connection_executor = socket.get_executor();
    auto leave = std::make_unique<asio::cancellation_signal>();
    auto& leave_signal = *leave;
    // A failure inside one connection ends that connection only.
    asio::co_spawn(connection_executor, serve_connection(beast::tcp_stream{std::move(socket)}, state, leave_signal),
                   asio::bind_cancellation_slot(leave_signal.slot(), [leave = std::move(leave)](std::exception_ptr) {}));
  }
}

} // namespace duskhaven::gateway
