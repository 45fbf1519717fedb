/*
 * Admits a request only when its Host header matches the configured host. It then either proxies
 * the service's paths or serves an embedded asset for GET and HEAD, answering every other case
 * with a status response.
 */
#include "gateway/server/admission.hpp"

#include "gateway/http/header_text.hpp"
#include "gateway/proxy/proxy.hpp"

namespace duskhaven::gateway {

bool is_expected_host(const http::fields& headers, std::string_view expected_host) {
  const auto host = headers.find(http::field::host);
  if (host == headers.end()) return false;
  const std::string_view value = host->value();
  return is_visible_ascii(value) && value == expected_host;
}

boost::asio::awaitable<Disposition> fallback_handler(Exchange& exchange) {
  const auto& head = exchange.head();
  // The host check comes before the path check, so a wrong host gets 421 even on proxied paths.
  if (!is_expected_host(head, exchange.state->expected_host))
    co_return co_await send_response(exchange, status_response(http::status::misdirected_request));

  const std::string_view path = target_path(head.target());
  // Proxied paths skip the method check, so any verb reaches the service.
  if (is_proxied_path(path)) co_return co_await proxy_request(exchange);

  const auto method = head.method();
  if (method != http::verb::get && method != http::verb::head)
    co_return co_await send_response(exchange, status_response(http::status::method_not_allowed));

  auto asset = exchange.state->assets->lookup_embedded_asset(std::string(path));
  if (!asset) co_return co_await send_response(exchange, status_response(http::status::not_found));

  http::response<http::string_body> response{http::status::ok, 11};
  // A content type that is not a valid header value is replaced by application/octet-stream
  // instead of being written out.
  response.set(http::field::content_type, is_header_value(asset->content_type)
                                              ? std::string_view{asset->content_type}
                                              : std::string_view{"application/octet-stream"});
  // A policy that is not a valid header value is left out, and no Content-Security-Policy header
  // is sent.
  if (asset->policy && is_header_value(*asset->policy))
    response.set("Content-Security-Policy", *asset->policy);
  response.body() = std::move(asset->body);
  co_return co_await send_response(exchange, std::move(response), method == http::verb::head);
}

} // namespace duskhaven::gateway
