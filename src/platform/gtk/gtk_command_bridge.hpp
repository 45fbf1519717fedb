#pragma once
// The command bridge on WebKitGTK: the `ipc` URI scheme, open to cross-origin fetches.
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/command_bridge.hpp"

namespace duskhaven::platform::gtk {

// Answers the label of the window holding a webview; empty when it is none of ours.
using WebviewLabel = std::function<std::string(WebKitWebView*)>;

class GtkCommandBridge {
 public:
  GtkCommandBridge(WebKitWebContext* context, WebviewLabel label_of);
  void set_dispatcher(CommandDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

 private:
  static void request_cb(WebKitURISchemeRequest* request, gpointer self);
  void handle(WebKitURISchemeRequest* request);

  WebviewLabel label_of_;
  CommandDispatcher dispatcher_;
};

} // namespace duskhaven::platform::gtk
