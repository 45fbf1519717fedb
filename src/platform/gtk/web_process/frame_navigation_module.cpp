// The window's module in the web process. From a script world of its own, which the page cannot
// reach, it watches every document for the frame loads it asks for (frames added or given a new
// address) and the navigations each frame starts itself (the navigation interface's "navigate"
// events: scripts, links, forms, refreshes), so that it can tell the window whose a navigation is
// before WebKit has touched anything. A navigation that no frame asked for is the main frame's:
// the window decides it while the page is untouched, so that what it cannot place costs the page
// nothing. A frame's is still held: WebKit's note on its request shows whether it is the main
// frame's after all, and such a load is turned to one that fails and keeps the page.
#include <webkit2/webkit-web-extension.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

#include "platform/gtk/frame_navigation.hpp"

namespace duskhaven::platform::gtk {

namespace {

// What a page keeps, each bounded: an entry is dropped when the window asks about it or the
// request it waits for leaves, when newer ones push it out (its navigation was superseded or
// never reached the window), when its frame shows the new document, and everything goes when
// the main frame shows a new one.
constexpr std::size_t MAX_FRAME_LOADS = 64;
constexpr std::size_t MAX_HOLDS = 16;
// Longer URLs (data: URLs, mostly) are not noted; asked about, they are the main frame's.
constexpr std::size_t MAX_NOTED_URL = 8192;

// Each oldest first.
struct PageState {
  std::deque<std::string> frame_loads;  // navigations of frames inside the page
  std::deque<std::string> holds;        // frames' navigations let go
};

// In the module's own world: runs once per document with the native `note(kind, url)`.
constexpr char WATCH_SCRIPT[] = R"JS((function (note) {
  if (window.navigation)
    navigation.addEventListener("navigate", function (event) {
      if (!event.isTrusted) return;
      var url = event.destination.url;
      if (event.downloadRequest !== null && url.startsWith("data:")) note("data-download", url);
      else if (!event.hashChange) note("navigate", url);
    });
  function frame(element) {
    if ((element.localName === "iframe" || element.localName === "frame") && element.src)
      note("frame", element.src);
  }
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      if (record.type === "attributes") return frame(record.target);
      record.addedNodes.forEach(function (node) {
        if (node.nodeType !== 1) return;
        frame(node);
        node.querySelectorAll("iframe[src], frame[src]").forEach(frame);
      });
    });
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
}))JS";

// In the page's own world: the navigation interface, turned on for the module's world only,
// stays out of the page's sight, as WebKitGTK ships it.
constexpr char HIDE_SCRIPT[] = R"JS(["navigation", "Navigation", "NavigateEvent",
  "NavigationHistoryEntry", "NavigationDestination", "NavigationTransition",
  "NavigationCurrentEntryChangeEvent", "NavigationActivation"].forEach(function (name) {
  delete window[name];
});)JS";

WebKitWebExtension* extension_ = nullptr;
WebKitScriptWorld* watch_world_ = nullptr;

PageState* state_of(WebKitWebPage* page) {
  return page ? static_cast<PageState*>(g_object_get_data(G_OBJECT(page), "duskhaven-navigations"))
              : nullptr;
}

void push_bounded(std::deque<std::string>& list, std::string value, std::size_t limit) {
  list.push_back(std::move(value));
  if (list.size() > limit) list.pop_front();
}

bool take(std::deque<std::string>& list, std::string_view value) {
  auto found = std::ranges::find(list, value);
  if (found == list.end()) return false;
  list.erase(found);
  return true;
}

// The document whose world `note` belongs to.
struct Watcher {
  guint64 page_id;
  bool main_frame;
};

void note_cb(const char* kind, const char* url, Watcher* watcher) {
  PageState* state = state_of(webkit_web_extension_get_page(extension_, watcher->page_id));
  if (!state || !kind || !url) return;
  if (std::string_view(kind) == "data-download") {
    // The window's own page's download, of whatever size; the window keeps a few.
    if (watcher->main_frame)
      webkit_web_page_send_message_to_view(
          webkit_web_extension_get_page(extension_, watcher->page_id),
          webkit_user_message_new(PAGE_DATA_DOWNLOAD_MESSAGE, g_variant_new_string(url)), nullptr,
          nullptr, nullptr);
    return;
  }
  // The main frame's own navigations are what no frame asked for.
  if ((watcher->main_frame && std::string_view(kind) == "navigate") ||
      std::strlen(url) > MAX_NOTED_URL)
    return;
  push_bounded(state->frame_loads, url, MAX_FRAME_LOADS);
}

void evaluate(JSCContext* context, const char* script) {
  g_object_unref(jsc_context_evaluate(context, script, -1));
}

void window_object_cleared_cb(WebKitScriptWorld* page_world, WebKitWebPage* page,
                              WebKitFrame* frame, gpointer) {
  PageState* state = state_of(page);
  if (!state) return;
  JSCContext* page_context = webkit_frame_get_js_context_for_script_world(frame, page_world);
  evaluate(page_context, HIDE_SCRIPT);
  g_object_unref(page_context);
  const bool main_frame = webkit_frame_is_main_frame(frame);
  // A new document: the navigation that brought it has ended.
  if (main_frame) {
    *state = {};
  } else if (const char* uri = webkit_frame_get_uri(frame)) {
    std::erase(state->frame_loads, std::string_view(uri));
  }
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, watch_world_);
  JSCValue* note = jsc_value_new_function(
      context, nullptr, G_CALLBACK(note_cb),
      new Watcher{webkit_web_page_get_id(page), main_frame},
      [](gpointer watcher) { delete static_cast<Watcher*>(watcher); }, G_TYPE_NONE, 2,
      G_TYPE_STRING, G_TYPE_STRING);
  JSCValue* watch = jsc_context_evaluate(context, WATCH_SCRIPT, -1);
  JSCValue* result = jsc_value_function_call(watch, JSC_TYPE_VALUE, note, G_TYPE_NONE);
  g_object_unref(result);
  g_object_unref(watch);
  g_object_unref(note);
  g_object_unref(context);
}

const char* place(PageState& state, const std::string& uri) {
  if (!take(state.frame_loads, uri)) return MAIN_FRAME_NAVIGATION;
  // Held all the same: a frame could ask for a URL and then send the main frame there.
  push_bounded(state.holds, uri, MAX_HOLDS);
  return INNER_FRAME_NAVIGATION;
}

gboolean message_cb(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (std::string_view(webkit_user_message_get_name(message)) != WHOSE_NAVIGATION_MESSAGE)
    return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  const char* answer = MAIN_FRAME_NAVIGATION;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING))
    answer = place(*state_of(page), g_variant_get_string(parameters, nullptr));
  webkit_user_message_send_reply(
      message, webkit_user_message_new(WHOSE_NAVIGATION_MESSAGE, g_variant_new_string(answer)));
  return TRUE;
}

gboolean send_request_cb(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) {
  PageState& state = *state_of(page);
  if (state.holds.empty()) return FALSE;
  const std::string uri = webkit_uri_request_get_uri(request);
  const auto destination = request_destination(webkit_uri_request_get_http_headers(request));
  // Another load of the same URL (an image, a fetch) leaves the hold for the navigation.
  if (destination == RequestDestination::other || !take(state.holds, uri)) return FALSE;
  if (destination == RequestDestination::inner_frame) return FALSE;
  // The main frame's after all, or a request to an insecure origin, which carries no note: held.
  // Cancelling outright would show an empty page; a URL that nothing serves fails and keeps the
  // page.
  webkit_uri_request_set_uri(request, HELD_NAVIGATION_URI);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(MAIN_FRAME_HELD_MESSAGE, g_variant_new_string(uri.c_str())),
      nullptr, nullptr, nullptr);
  return FALSE;
}

void page_created_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_object_set_data_full(G_OBJECT(page), "duskhaven-navigations", new PageState,
                         [](gpointer state) { delete static_cast<PageState*>(state); });
  g_signal_connect(page, "user-message-received", G_CALLBACK(message_cb), nullptr);
  g_signal_connect(page, "send-request", G_CALLBACK(send_request_cb), nullptr);
}

} // namespace

} // namespace duskhaven::platform::gtk

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  using namespace duskhaven::platform::gtk;
  extension_ = extension;
  watch_world_ = webkit_script_world_new();
  // Every frame's every new document passes here, in the page's world; the module's own world
  // is set up in it then.
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_object_cleared_cb), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(page_created_cb), nullptr);
}
