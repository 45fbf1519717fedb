#include "gateway/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <fcntl.h>

#include "gateway/admission.hpp"
#include "gateway/exchange.hpp"
#include "gateway/hub_bridge.hpp"

namespace duskhaven::gateway {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Large enough for the service's session cookies; the request line counts towards it.
constexpr std::uint32_t HEADER_LIMIT = 128 * 1024;

bool is_quiet_ending(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::operation_aborted || ec == beast::error::timeout;
}

// "/hubs/" followed by at least one character goes to the hubs route; everything else to
// the fallback, whatever the method.
asio::awaitable<Disposition> route(Exchange& exchange) {
  constexpr std::string_view hubs = "/hubs/";
  const auto path = target_path(exchange.head().target());
  if (path.size() > hubs.size() && path.starts_with(hubs)) co_return co_await hubs_handler(exchange);
  co_return co_await fallback_handler(exchange);
}

// The server's standard rejection of a request it could not parse.
asio::awaitable<void> reject_malformed(beast::tcp_stream& stream, const boost::system::error_code& ec) {
  http::response<http::string_body> response{
      ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                      : http::status::bad_request,
      11};
  response.keep_alive(false);
  response.prepare_payload();
  co_await http::async_write(stream, response, use_tuple);
}

asio::awaitable<void> serve_connection(beast::tcp_stream stream,
                                       std::shared_ptr<const GatewayState> state) {
  beast::flat_buffer buffer;
  for (;;) {
    RequestParser parser;
    parser.header_limit(HEADER_LIMIT);
    parser.body_limit(boost::none);  // proxied uploads stream through, unbounded
    const auto [ec, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    if (ec) {
      if (!is_quiet_ending(ec)) co_await reject_malformed(stream, ec);
      break;
    }
    Exchange exchange{stream, buffer, parser, state};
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
    // A failure inside one connection ends that connection only.
    asio::co_spawn(connection_executor, serve_connection(beast::tcp_stream{std::move(socket)}, state),
                   [](std::exception_ptr) {});
  }
}

} // namespace duskhaven::gateway
