// The window's module in the web process: it sees each request with WebKit's note of the frame it
// loads for, which the window cannot, and holds the main frame's navigations that the window let
// go only because their frame was unknown. It adds nothing to the page.
#include <webkit2/webkit-web-extension.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/gtk/frame_navigation.hpp"

namespace duskhaven::platform::gtk {

namespace {

// URLs the window let go with a hold on them, counted: two frames may load the same URL.
using Holds = std::unordered_map<std::string, int>;

Holds& holds_of(WebKitWebPage* page) {
  return *static_cast<Holds*>(g_object_get_data(G_OBJECT(page), "duskhaven-holds"));
}

gboolean message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != HOLD_IF_MAIN_FRAME_MESSAGE)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    ++holds_of(page)[g_variant_get_string(parameters, nullptr)];
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(HOLD_IF_MAIN_FRAME_MESSAGE, nullptr));
  return TRUE;
}

gboolean send_request_cb(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) {
  Holds& holds = holds_of(page);
  if (holds.empty()) return FALSE;
  const std::string uri = webkit_uri_request_get_uri(request);
  auto hold = holds.find(uri);
  if (hold == holds.end()) return FALSE;
  const auto destination = request_destination(webkit_uri_request_get_http_headers(request));
  // Another load of the same URL (an image, a fetch) leaves the hold for the navigation.
  if (destination == RequestDestination::other) return FALSE;
  if (--hold->second == 0) holds.erase(hold);
  if (destination == RequestDestination::inner_frame) return FALSE;
  // The main frame's, or a request to an insecure origin, which carries no note: held. Cancelling
  // outright would show an empty page; a URL that nothing serves fails and keeps the page.
  webkit_uri_request_set_uri(request, HELD_NAVIGATION_URI);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(MAIN_FRAME_HELD_MESSAGE, g_variant_new_string(uri.c_str())),
      nullptr, nullptr, nullptr);
  return FALSE;
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), "duskhaven-holds", new Holds,
                         [](gpointer holds) { delete static_cast<Holds*>(holds); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(message_cb), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(send_request_cb), nullptr);
}

} // namespace

} // namespace duskhaven::platform::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created",
                   G_CALLBACK(duskhaven::platform::gtk::page_created_cb), nullptr);
}
