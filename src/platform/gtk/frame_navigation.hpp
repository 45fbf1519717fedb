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

// Window to module, with the URL as its one string: a navigation to this URL goes ahead because
// its frame is unknown; hold it if it turns out to be the main frame's. Answered with an empty
// reply once noted, so the window knows the module is there before it lets the navigation go.
inline constexpr char HOLD_IF_MAIN_FRAME_MESSAGE[] = "duskhaven.hold-if-main-frame";
// Module to window, with the URL as its one string: the main frame's navigation to this URL was
// held before its request left; the window hands it to its navigation handler.
inline constexpr char MAIN_FRAME_HELD_MESSAGE[] = "duskhaven.main-frame-held";
// A held navigation is turned to this URL, which nothing serves: its load fails before any
// request leaves, and the main frame keeps its page.
inline constexpr char HELD_NAVIGATION_URI[] = "duskhaven-held-navigation:";

} // namespace duskhaven::platform::gtk
