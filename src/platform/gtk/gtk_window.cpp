#include "platform/gtk/gtk_window.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "platform/command_bridge.hpp"
#include "platform/download/download_rules.hpp"
#include "platform/gtk/frame_navigation.hpp"
#include "url/url.hpp"

namespace duskhaven::platform::gtk {

namespace {

// The module learns of the navigations a document starts from the navigation interface's
// "navigate" events, which WebKitGTK 2.50 ships turned off.
void enable_navigation_events(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI")
      webkit_settings_set_feature_enabled(settings, feature, TRUE);
  }
  webkit_feature_list_unref(features);
}

} // namespace

GtkWindowImpl::GtkWindowImpl(const WindowDescription& description,
                             const std::vector<std::string>& scripts, WebKitWebContext* context,
                             GdkPixbuf* icon, bool sees_frames)
    : label_(description.label),
      home_(description.url),
      navigation_handler_(description.navigation_handler),
      handler_cancels_(description.handler_cancels),
      undisplayable_handler_(description.undisplayable_handler),
      sees_frames_(sees_frames) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), description.inner_size.width,
                              description.inner_size.height);
  GdkGeometry hints{};
  hints.min_width = description.min_inner_size.width;
  hints.min_height = description.min_inner_size.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (icon) gtk_window_set_icon(GTK_WINDOW(window_), icon);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webview_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                          "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (sees_frames_) enable_navigation_events(webkit_web_view_get_settings(webview_));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(state_cb), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus_cb), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(decide_policy_cb), this);
  g_signal_connect(webview_, "user-message-received", G_CALLBACK(message_cb), this);
  g_signal_connect(webview_, "load-failed", G_CALLBACK(load_failed_cb), this);

  webkit_web_view_load_uri(webview_, description.url.href().c_str());
  gtk_widget_show_all(window_);
}

GtkWindowImpl::~GtkWindowImpl() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(webview_, this);
    gtk_widget_destroy(window_);
  }
}

std::expected<void, std::string> GtkWindowImpl::alive() const {
  if (!window_) return std::unexpected(std::string("the window was destroyed"));
  return {};
}

bool GtkWindowImpl::accepts_download(WebKitDownload* download) {
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  auto parsed = url::parse(uri ? uri : "");
  if (!parsed) return false;
  if (parsed->scheme != "data") return download_of_origin(*parsed, home_);
  // A data: URL names no maker; the module has told which ones the window's own page asked for.
  auto asked = std::ranges::find(page_data_downloads_, std::string_view(uri));
  if (asked == page_data_downloads_.end()) return false;
  page_data_downloads_.erase(asked);
  return true;
}

std::string GtkWindowImpl::title() const {
  const char* title = window_ ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return title ? title : "";
}

std::string GtkWindowImpl::url() const {
  const char* uri = window_ ? webkit_web_view_get_uri(webview_) : nullptr;
  return uri ? uri : "";
}

Size GtkWindowImpl::inner_size() const {
  if (!window_) return size_;
  Size size;
  gtk_window_get_size(GTK_WINDOW(window_), &size.width, &size.height);
  return size;
}

Position GtkWindowImpl::outer_position() const {
  if (!window_) return position_;
  Position position;
  gtk_window_get_position(GTK_WINDOW(window_), &position.x, &position.y);
  return position;
}

bool GtkWindowImpl::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

std::expected<bool, std::string> GtkWindowImpl::is_minimized() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::expected<bool, std::string> GtkWindowImpl::is_maximized() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
}

std::expected<void, std::string> GtkWindowImpl::show() {
  auto ok = alive();
  if (ok) gtk_widget_show(window_);
  return ok;
}

std::expected<void, std::string> GtkWindowImpl::hide() {
  auto ok = alive();
  if (ok) gtk_widget_hide(window_);
  return ok;
}

std::expected<void, std::string> GtkWindowImpl::set_focus() {
  auto ok = alive();
  if (ok) gtk_window_present(GTK_WINDOW(window_));
  return ok;
}

std::expected<void, std::string> GtkWindowImpl::unminimize() {
  auto ok = alive();
  if (ok) gtk_window_deiconify(GTK_WINDOW(window_));
  return ok;
}

void GtkWindowImpl::on_window_event(WindowEventHandler handler) {
  handlers_.push_back(std::move(handler));
}

void GtkWindowImpl::emit(const WindowEvent& event) {
  for (auto& handler : handlers_) handler(event);
}

gboolean GtkWindowImpl::delete_cb(GtkWidget*, GdkEvent*, GtkWindowImpl* self) {
  CloseRequest close;
  self->emit({.kind = WindowEvent::Kind::close_requested, .close = &close});
  return close.cancelled();  // TRUE keeps the window
}

gboolean GtkWindowImpl::configure_cb(GtkWidget*, GdkEventConfigure*, GtkWindowImpl* self) {
  // Report what the queries give: the physical inner size and the frame's outer position (the
  // event's own coordinates are the client area's, inside the frame).
  Size size = self->physical_inner_size().value_or(self->size_);
  Position position = self->physical_outer_position().value_or(self->position_);
  if (size != self->size_) {
    self->size_ = size;
    self->emit({.kind = WindowEvent::Kind::resized, .size = size});
  }
  if (position != self->position_) {
    self->position_ = position;
    self->emit({.kind = WindowEvent::Kind::moved, .position = position});
  }
  return FALSE;
}

gboolean GtkWindowImpl::state_cb(GtkWidget*, GdkEventWindowState* event, GtkWindowImpl* self) {
  self->state_ = event->new_window_state;
  // X11 reports no size change on minimize; report one, as other desktops do, so that
  // minimize handling reads the same everywhere.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    self->emit({.kind = WindowEvent::Kind::resized, .size = self->size_});
  return FALSE;
}

gboolean GtkWindowImpl::focus_cb(GtkWidget*, GdkEventFocus* event, GtkWindowImpl* self) {
  self->emit({.kind = WindowEvent::Kind::focus_changed, .focused = event->in != FALSE});
  return FALSE;
}

void GtkWindowImpl::destroy_cb(GtkWidget*, GtkWindowImpl* self) {
  self->position_ = self->outer_position();
  self->window_ = nullptr;
  self->emit({.kind = WindowEvent::Kind::destroyed});
}

namespace {

// Schemes the webview shows: its own and the program's.
bool shown_in_webview(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "about" || scheme == "data" ||
         scheme == "blob" || scheme == "file" || scheme == COMMAND_BRIDGE_SCHEME;
}

// The handlers a navigation of the top-level document meets, copied so that a navigation waiting
// for the module outlives no window it needs.
struct MainFrameRules {
  NavigationHandler handler;
  UrlHandler undisplayable_handler;

  // Whether the navigation goes ahead in the window. What the handler lets through but the
  // webview cannot show goes to the desktop; WebKit would stop the page's loads only to fail it.
  bool allow(const url::Url& url) const {
    if (!handler(url)) return false;
    if (!undisplayable_handler || shown_in_webview(url.scheme)) return true;
    undisplayable_handler(url);
    return false;
  }
};

// A navigation waiting for the web-process module to say whose it is.
struct PendingNavigation {
  WebKitPolicyDecision* decision;
  MainFrameRules rules;
  url::Url url;
};

// The module's answer: its reply's one string.
std::string answer_of(WebKitUserMessage* reply) {
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  return parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)
             ? g_variant_get_string(parameters, nullptr)
             : "";
}

void placed_cb(GObject* webview, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNavigation> pending(static_cast<PendingNavigation*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(webview), result, &error);
  const std::string answer = reply ? answer_of(reply) : "";
  // Without a module in the page's process, the navigation meets the handler as the window's.
  const bool no_module =
      g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
  // A frame's navigation goes ahead; the main frame's is decided here, before WebKit stops any of
  // the page's loads.
  bool proceed = answer == INNER_FRAME_NAVIGATION;
  if (answer == MAIN_FRAME_NAVIGATION || no_module) proceed = pending->rules.allow(pending->url);
  if (proceed)
    webkit_policy_decision_use(pending->decision);
  else
    webkit_policy_decision_ignore(pending->decision);
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  g_object_unref(pending->decision);
}

} // namespace

gboolean GtkWindowImpl::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, GtkWindowImpl* self) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // No window opens from the page.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  return FALSE;
}

gboolean GtkWindowImpl::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  if (!navigation_handler_) return FALSE;
  // Server redirects arrive here too, as navigation actions of their own.
  WebKitURIRequest* request = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(decision));
  const char* uri = webkit_uri_request_get_uri(request);
  auto parsed = url::parse(uri ? uri : "");
  if (!parsed) return FALSE;
  const MainFrameRules rules{navigation_handler_, undisplayable_handler_};
  switch (request_destination(webkit_uri_request_get_http_headers(request))) {
    case RequestDestination::inner_frame:
      return FALSE;  // frames inside the page load without the policy
    case RequestDestination::main_frame:
      break;
    case RequestDestination::other:
    case RequestDestination::unstated:
      // WebKitGTK does not say whose a navigation is before its load starts; the module knows
      // the frame loads the page's documents asked for, so a navigation the main frame may not
      // make waits for its word.
      if (sees_frames_ && ((handler_cancels_ && handler_cancels_(*parsed)) ||
                           !shown_in_webview(parsed->scheme))) {
        ask_whose(WEBKIT_POLICY_DECISION(decision), uri, std::move(*parsed));
        return TRUE;
      }
      break;
  }
  if (rules.allow(*parsed)) return FALSE;
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

void GtkWindowImpl::ask_whose(WebKitPolicyDecision* decision, const char* uri, url::Url url) {
  auto* pending = new PendingNavigation{WEBKIT_POLICY_DECISION(g_object_ref(decision)),
                                        {navigation_handler_, undisplayable_handler_},
                                        std::move(url)};
  webkit_web_view_send_message_to_page(
      webview_, webkit_user_message_new(WHOSE_NAVIGATION_MESSAGE, g_variant_new_string(uri)),
      nullptr, placed_cb, pending);
}

gboolean GtkWindowImpl::decide_response(WebKitResponsePolicyDecision* decision) {
  if (!navigation_handler_ || !handler_cancels_ ||
      !webkit_response_policy_decision_is_main_frame_main_resource(decision))
    return FALSE;
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  auto parsed = url::parse(uri ? uri : "");
  if (!parsed || !handler_cancels_(*parsed)) return FALSE;
  // Only a main-frame navigation that slipped past its hold gets here (a process without the
  // module); it still never shows in the window.
  (void)navigation_handler_(*parsed);
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean GtkWindowImpl::message_cb(WebKitWebView*, WebKitUserMessage* message,
                                   GtkWindowImpl* self) {
  const std::string_view name = webkit_user_message_get_name(message);
  if (name != MAIN_FRAME_HELD_MESSAGE && name != PAGE_DATA_DOWNLOAD_MESSAGE) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE_STRING)) return TRUE;
  const char* uri = g_variant_get_string(parameters, nullptr);
  if (name == PAGE_DATA_DOWNLOAD_MESSAGE) {
    self->page_data_downloads_.push_back(uri);
    if (self->page_data_downloads_.size() > MAX_PAGE_DATA_DOWNLOADS)
      self->page_data_downloads_.pop_front();
    return TRUE;
  }
  // The held load has already failed; the handler decides where the URL goes.
  if (auto parsed = url::parse(uri); parsed && self->navigation_handler_)
    (void)self->navigation_handler_(*parsed);
  return TRUE;
}

gboolean GtkWindowImpl::load_failed_cb(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*,
                                       GtkWindowImpl*) {
  // A held navigation fails on purpose: no error page, the page stays.
  return uri && std::string_view(uri) == HELD_NAVIGATION_URI;
}

} // namespace duskhaven::platform::gtk
