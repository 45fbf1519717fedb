/*
 * Declares the GTK implementation of the platform Window: a top-level GtkWindow with its
 * WebKitWebView, driven by GTK and WebKit signals whose static callbacks receive the instance as
 * user data. The physical_ geometry methods multiply GTK's logical sizes and positions by scale(),
 * and the setters divide by it. Each geometry method checks alive() first. size_, position_ and
 * state_ keep the last known geometry and GDK state flags. Some queries read these fields instead
 * of asking GTK: is_fullscreen uses state_, and physical_outer_position falls back to position_.
 */
#pragma once
// A GTK top-level window holding one WebKit webview.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/window.hpp"

namespace duskhaven::platform::gtk {

class GtkWindowImpl final : public Window {
 public:
  // `sees_frames`: the web-process module that tells frames' navigations apart is installed.
  GtkWindowImpl(const WindowDescription& description, const std::vector<std::string>& scripts,
                WebKitWebContext* context, GdkPixbuf* icon, bool sees_frames);
  ~GtkWindowImpl() override;

  const std::string& label() const override { return label_; }
  std::string title() const override;
  std::string url() const override;
  Size inner_size() const override;
  Position outer_position() const override;
  bool is_visible() const override;
  std::expected<bool, std::string> is_minimized() const override;
  std::expected<bool, std::string> is_maximized() const override;

  std::expected<void, std::string> show() override;
  std::expected<void, std::string> hide() override;
  std::expected<void, std::string> set_focus() override;
  std::expected<void, std::string> unminimize() override;
  void on_window_event(WindowEventHandler handler) override;

  std::expected<Size, std::string> physical_inner_size() const override;
  std::expected<Position, std::string> physical_outer_position() const override;
  std::expected<bool, std::string> is_decorated() const override;
  std::expected<bool, std::string> is_fullscreen() const override;
  std::expected<std::vector<Monitor>, std::string> monitors() const override;
  std::expected<void, std::string> set_decorations(bool decorated) override;
  std::expected<void, std::string> set_outer_position(Position position) override;
  std::expected<void, std::string> set_inner_size(Size size) override;
  std::expected<void, std::string> maximize() override;
  std::expected<void, std::string> set_fullscreen(bool fullscreen) override;

  WebKitWebView* webview() const { return webview_; }
  // Whether the download is the page's own: started by the window's first URL's origin.
  bool accepts_download(WebKitDownload* download);

 private:
  // GTK and WebKit pass the connected user data as the last argument, so each of these callbacks
  // is connected with the instance as data and reaches the members through self.
  static gboolean delete_cb(GtkWidget*, GdkEvent*, GtkWindowImpl* self);
  static gboolean configure_cb(GtkWidget*, GdkEventConfigure* event, GtkWindowImpl* self);
  static gboolean state_cb(GtkWidget*, GdkEventWindowState* event, GtkWindowImpl* self);
  static gboolean focus_cb(GtkWidget*, GdkEventFocus* event, GtkWindowImpl* self);
  static void destroy_cb(GtkWidget*, GtkWindowImpl* self);
  static gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, GtkWindowImpl* self);
  static gboolean message_cb(WebKitWebView*, WebKitUserMessage* message, GtkWindowImpl* self);
  static gboolean load_failed_cb(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*,
                                 GtkWindowImpl*);
  gboolean decide_navigation(WebKitNavigationPolicyDecision* decision);
  gboolean decide_response(WebKitResponsePolicyDecision* decision);
  void ask_whose(WebKitPolicyDecision* decision, const char* uri, url::Url url);
  void emit(const WindowEvent& event);
  // GTK sizes and positions are logical; the window's scale factor turns them into physical.
  int scale() const;
  // Yields an error once the window is gone. Every geometry method returns that error before
  // touching window_, so none of them calls GTK on a destroyed widget.
  std::expected<void, std::string> alive() const;

  std::string label_;
  url::Url home_;
  NavigationHandler navigation_handler_;
  NavigationFilter handler_cancels_;
  UrlHandler undisplayable_handler_;
  // The data: downloads the main frame's document asked for, latest last, until they start.
  static constexpr std::size_t MAX_PAGE_DATA_DOWNLOADS = 4;
  std::deque<std::string> page_data_downloads_;
  bool sees_frames_;
  std::vector<WindowEventHandler> handlers_;
  GtkWidget* window_ = nullptr;  // null once destroyed
  WebKitWebView* webview_ = nullptr;
  Size size_{};
  // In physical pixels. physical_outer_position returns it while the window is unmapped or not on
  // X11. On a display other than X11, set_outer_position only stores its argument here, undivided
  // by scale(), and never moves the window.
  Position position_{};
  // GDK state flags as last recorded. is_fullscreen tests the GDK_WINDOW_STATE_FULLSCREEN bit
  // here, so it reports the recorded state rather than making a fresh query to GTK.
  GdkWindowState state_ = GdkWindowState(0);
};

} // namespace duskhaven::platform::gtk
