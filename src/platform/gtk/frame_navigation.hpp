#pragma once
// Which frame a navigation belongs to, as far as WebKitGTK lets the window and its web-process
// module see it, and what the two tell each other about navigations whose frame the window cannot
// see. Only these two speak these messages: the page has no way to send them.
#include <libsoup/soup.h>

#include <string_view>

namespace duskhaven::platform::gtk {

enum class RequestDestination { main_frame, inner_frame, other, unstated };

// WebKit's own fetch metadata on a request (a page cannot set "Sec-" headers). It is there on
// requests to secure origins once the load has started, so the window sees it on redirects and
// the module on every request; the window's first sight of a navigation carries none.
inline RequestDestination request_destination(SoupMessageHeaders* headers) {
  const char* value = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (!value) return RequestDestination::unstated;
  const std::string_view destination = value;
  if (destination == "document") return RequestDestination::main_frame;
  if (destination == "iframe" || destination == "frame") return RequestDestination::inner_frame;
  return RequestDestination::other;
}

// Window to module, with the URL as its one string, for a navigation whose frame the window
// cannot see and has not yet let go: whose is it? The reply's one string is one of the two
// below. The module has seen every frame load a document asked for before WebKit asked the
// window.
inline constexpr char WHOSE_NAVIGATION_MESSAGE[] = "duskhaven.whose-navigation";
// The main frame's, or no frame's that the module knows of: the window decides it before anything
// of the page is touched.
inline constexpr char MAIN_FRAME_NAVIGATION[] = "main";
// A frame's inside the page: it loads there (the module holds it all the same, in case its
// request shows it to be the main frame's).
inline constexpr char INNER_FRAME_NAVIGATION[] = "frame";
// Module to window, with the URL as its one string: the main frame's navigation to this URL was
// held before its request left; the window hands it to its navigation handler.
inline constexpr char MAIN_FRAME_HELD_MESSAGE[] = "duskhaven.main-frame-held";
// Module to window, with the URL as its one string: the main frame's document asked to download
// this data: URL. A data: URL names no maker, so only those downloads are taken as the page's.
inline constexpr char PAGE_DATA_DOWNLOAD_MESSAGE[] = "duskhaven.page-data-download";
// A held navigation is turned to this URL, which nothing serves: its load fails before any
// request leaves, and the main frame keeps its page.
inline constexpr char HELD_NAVIGATION_URI[] = "duskhaven-held-navigation:";

} // namespace duskhaven::platform::gtk
