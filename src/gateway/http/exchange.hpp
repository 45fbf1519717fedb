#pragma once
// One request as a handler sees it: the head has been read, the body is still on the wire.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <string_view>

#include "gateway/gateway.hpp"
#include "gateway/http/page_reader.hpp"
#include "gateway/http/request_parser.hpp"

namespace duskhaven::gateway {

struct Exchange {
  beast::tcp_stream& stream;
  beast::flat_buffer& buffer;  // bytes read past the head
  RequestParser& parser;       // is_header_done(); the body is read through it
  PageReader& reader;          // every read of the page's connection goes through it
  std::shared_ptr<const GatewayState> state;
  bool keep_alive = false;     // decided by stamp_response for the response written last

  const http::request_header<>& head() const { return parser.get(); }
};

// What the connection does after a handler answered.
enum class Disposition {
  keep_alive,   // read the next request, if the exchange allows it
  close,        // shut the connection down
  handed_over,  // the handler moved the stream elsewhere (WebSocket upgrade)
};

// Adds what the server puts on every response: the request's HTTP version, a Date header
// when missing, and the keep-alive decision (closed when the request body was not read).
void stamp_response(Exchange& exchange, http::response_header<>& head);

// The keep-alive decision of stamp_response, for a head written as text: stores it in the
// exchange and returns the Connection value that tells the page, empty when none is needed.
std::string_view decide_keep_alive(Exchange& exchange);

// The IMF-fixdate of the current second, for the Date header.
std::string_view http_date();

// Stamps and writes a response with a complete body (Content-Length framing). For a HEAD
// request only the head goes out, with the length the body would have had.
boost::asio::awaitable<Disposition> send_response(Exchange& exchange,
                                                  http::response<http::string_body> response,
                                                  bool head_only = false);

// The raw path of a request target (origin or absolute form): percent-encoded, before any
// "?", "/" when empty.
std::string_view target_path(std::string_view target);
// The raw path and query of a request target, "/" when both are empty.
std::string_view target_path_and_query(std::string_view target);

// An empty response with a status code.
http::response<http::string_body> status_response(http::status status);

} // namespace duskhaven::gateway
