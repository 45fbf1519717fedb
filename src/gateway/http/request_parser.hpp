#pragma once
// The parser of the page's requests, the reads that feed it, and the refusal of a request it
// cannot take.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "gateway/http/bounded_parser.hpp"

namespace duskhaven::gateway {

// The gateway's request parser: the head up to FRAMING_LINE_LIMIT (the request line counts
// towards it), the body unbounded (proxied uploads stream through). Beyond the checks of
// BoundedParser it refuses any transfer coding but a lone "chunked", as not supported
// (errc::not_supported), and leaves a Content-Length list of equal values as one field with
// that value.
class RequestParser final : public BoundedParser<true> {
 public:
  RequestParser();

 private:
  void on_header_impl(beast::error_code& ec) override;
};

// Whether a failed read of a request is the request's own fault, to be refused, rather than
// the page's connection ending.
bool is_request_fault(const beast::error_code& ec);

// The answer to such a fault: 431 for an oversized header section, 501 for a transfer coding
// the gateway does not support, 400 for anything else.
http::status refusal_status(const beast::error_code& ec);

// Writes the refusal of a request fault; the connection closes after it.
boost::asio::awaitable<void> refuse_request(beast::tcp_stream& stream, const beast::error_code& fault);

} // namespace duskhaven::gateway
