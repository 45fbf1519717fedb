#include "platform/gtk/gtk_window.hpp"

#include "url/url.hpp"

namespace duskhaven::platform::gtk {

GtkWindowImpl::GtkWindowImpl(const WindowDescription& description,
                             const std::vector<std::string>& scripts, WebKitWebContext* context,
                             GdkPixbuf* icon)
    : label_(description.label), navigation_handler_(description.navigation_handler) {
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
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(webview_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(delete_cb), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(configure_cb), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(state_cb), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(focus_cb), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(focus_cb), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(destroy_cb), this);
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(decide_policy_cb), this);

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

gboolean GtkWindowImpl::decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, GtkWindowImpl* self) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No window opens from the page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->navigation_handler_)
    return FALSE;
  // Server redirects arrive here too, as navigation actions of their own.
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  auto parsed = url::parse(uri ? uri : "");
  if (!parsed || self->navigation_handler_(*parsed)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

} // namespace duskhaven::platform::gtk
