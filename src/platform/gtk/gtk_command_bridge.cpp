/*
 * Serves the command bridge scheme on the WebKit context, where it is marked CORS-enabled so pages
 * of any origin can fetch it. Each request goes through handle. An OPTIONS preflight gets 204, and
 * any method other than POST, or a missing dispatcher, gets 405. Otherwise the unescaped path
 * becomes the command key, the sending webview is mapped to its window label, and the body is read
 * whole. The dispatcher's result comes back as 200 JSON or as 400 text. Every answer echoes the
 * request's Origin header in Access-Control-Allow-Origin, or "null" when the header is absent.
 */
#include "platform/gtk/gtk_command_bridge.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string_view>

namespace duskhaven::platform::gtk {

namespace {

// The body is read synchronously in 16 KiB chunks until end or error, so a 40000-byte body arrives
// as 16384, 16384 and 7232.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return {};
  std::string body;
  char chunk[16384];
  gssize read;
  while ((read = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
    body.append(chunk, static_cast<std::size_t>(read));
  g_object_unref(stream);
  return body;
}

void answer(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type,
            const std::string& body, const std::string& origin) {
  GInputStream* stream =
      g_memory_input_stream_new_from_data(g_memdup2(body.data(), body.size()), body.size(), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, body.size());
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The answer goes back only to the page that asked.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              origin.empty() ? "null" : origin.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

} // namespace

GtkCommandBridge::GtkCommandBridge(WebKitWebContext* context, WebviewLabel label_of)
    : label_of_(std::move(label_of)) {
  webkit_web_context_register_uri_scheme(context, COMMAND_BRIDGE_SCHEME, request_cb, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      webkit_web_context_get_security_manager(context), COMMAND_BRIDGE_SCHEME);
}

void GtkCommandBridge::request_cb(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkCommandBridge*>(self)->handle(request);
}

void GtkCommandBridge::handle(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin_header = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  const std::string origin = origin_header ? origin_header : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // Preflight is answered before the dispatcher check, so it succeeds even while no dispatcher is
  // set.
  if (method && std::string_view(method) == "OPTIONS") {
    answer(request, 204, "text/plain", "", origin);
    return;
  }
  if (!method || std::string_view(method) != "POST" || !dispatcher_) {
    answer(request, 405, "text/plain", "the command bridge takes POST requests", origin);
    return;
  }

  const char* path = webkit_uri_scheme_request_get_path(request);
  // "/open%20file" becomes "open file"; a path without a leading slash gives an empty key, and an
  // escape that does not decode gives null.
  std::unique_ptr<char, decltype(&g_free)> key(
      g_uri_unescape_string(path && *path == '/' ? path + 1 : "", nullptr), g_free);
  if (!key) {
    answer(request, 400, "text/plain", "malformed command key", origin);
    return;
  }
  WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
  // Each window holds one webview, so the same label fills both fields.
  const std::string label = webview ? label_of_(webview) : std::string();
  Invocation invocation{.key = key.get(), .window_label = label, .webview_label = label,
                        .origin = origin, .body = read_body(request)};
  auto result = dispatcher_(invocation);
  if (result)
    answer(request, 200, "application/json", *result, origin);
  else
    answer(request, 400, "text/plain", result.error(), origin);
}

} // namespace duskhaven::platform::gtk
