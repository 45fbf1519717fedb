/*
 * Starts the desktop shell and serves its windows, tray icons and downloads from one WebKit
 * context. make_gtk_backend names the program and starts GTK before building GtkBackend, which
 * gives the context a persistent profile, loads the frame navigation module when it is found and
 * connects the command bridge and download routing. Windows and trays live in the backend's
 * vectors, and the bridge and download callbacks look windows up there by webview. The destructor
 * disconnects the context's signals before releasing trays, windows, the icon and finally the
 * context. run queues the ready callback and then blocks in gtk_main until quit.
 */
#include "platform/gtk/gtk_backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "platform/gtk/gtk_command_bridge.hpp"
#include "platform/gtk/gtk_download.hpp"
#include "platform/gtk/gtk_window.hpp"
#include "platform/gtk/tray/gtk_tray.hpp"
#include "platform/gtk/web_process_module.hpp"

namespace duskhaven::platform::gtk {

namespace {

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(GtkBackendConfig config) : config_(std::move(config)) {
    // Cookies, local storage and cache persist in the identifier's folder.
    const std::string profile = std::string(g_get_user_data_dir()) + "/" + config_.identifier;
    // The profile folder is created owner-only (0700) before WebKit is pointed at it.
    g_mkdir_with_parents(profile.c_str(), 0700);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", profile.c_str(), "base-cache-directory", profile.c_str(), nullptr);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), (profile + "/cookies.sqlite").c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The context keeps the data manager, so the local reference is dropped right after.
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // The module that tells navigations inside frames from the window's own. Without it the
    // program still runs, and frames' navigations meet the policy like the window's.
    if (auto folder = web_process_module_folder(config_.built_program)) {
      webkit_web_context_set_web_extensions_directory(context_, folder->c_str());
      // Read by every window created afterwards, which then enables navigation events and asks the
      // module about navigations.
      sees_frames_ = true;
    } else {
      std::cerr << "frame navigation module missing (" << folder.error()
                << "): navigations inside frames are handled as the window's own\n";
    }
    // Every download in any webview of this context comes here; the handler is removed in the
    // destructor.
    g_signal_connect(context_, "download-started", G_CALLBACK(download_started_cb), this);
    // A linear search of windows_; a webview that belongs to no window gets an empty label.
    bridge_ = std::make_unique<GtkCommandBridge>(context_, [this](WebKitWebView* webview) {
      for (const auto& window : windows_)
        if (window->webview() == webview) return window->label();
      return std::string();
    });

    const Image& icon = config_.default_window_icon;
    if (!icon.rgba.empty()) {
      GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      // The pixbuf is 8-bit RGB with alpha and a row stride of width*4, so a 32x32 icon is 4096
      // bytes with a 128-byte stride.
      icon_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                        icon.height, icon.width * 4);
      g_bytes_unref(bytes);
    }
  }

  ~GtkBackend() override {
    // Disconnected first, so no download callback can reach a backend that is partly torn down.
    g_signal_handlers_disconnect_by_data(context_, this);
    // Trays and windows go before the context, which is released last.
    trays_.clear();
    windows_.clear();
    if (icon_) g_object_unref(icon_);
    g_object_unref(context_);
  }

  std::expected<std::shared_ptr<Window>, std::string> create_window(
      const WindowDescription& description, const std::vector<std::string>& scripts) override {
    auto window = std::make_shared<GtkWindowImpl>(description, scripts, context_, icon_,
                                                  sees_frames_);
    windows_.push_back(window);
    return window;
  }

  std::expected<void, std::string> create_tray_icon(ShellHandle& shell,
                                                    TrayIconDescription description) override {
    // The product is computed in size_t because the first operand is cast, so a 22x22 icon needs
    // exactly 1936 bytes.
    if (description.image.rgba.size() !=
        static_cast<std::size_t>(description.image.width) * description.image.height * 4)
      return std::unexpected(std::string("the tray icon image is not RGBA of its size"));
    trays_.push_back(std::make_unique<GtkTray>(
        shell, std::move(description), ItemIdentity{config_.identifier, config_.product_name}));
    return {};
  }

  bool tray_icon_shown() const override {
    return std::ranges::any_of(trays_, [](const auto& tray) { return tray->shown(); });
  }

  std::expected<void, std::string> launch_default_handler(const std::string& url) override {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return {};
    // The message is copied out before the error is freed.
    std::string message = error->message;
    g_error_free(error);
    return std::unexpected(message);
  }

  void run(std::function<void()> on_ready) override {
    on_ready_ = std::move(on_ready);
    // ready_cb runs once, on the first idle pass after gtk_main starts, and then removes itself.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, ready_cb, this, nullptr);
    gtk_main();
  }

  void quit() override { gtk_main_quit(); }

  // $XDG_CONFIG_HOME, else ~/.config, joined with the identifier.
  std::expected<std::string, std::string> config_dir() const override {
    return std::string(g_get_user_config_dir()) + "/" + config_.identifier;
  }

  void set_command_dispatcher(CommandDispatcher dispatcher) override {
    bridge_->set_dispatcher(std::move(dispatcher));
  }

 private:
  static void download_started_cb(WebKitWebContext*, WebKitDownload* download, GtkBackend* self) {
    WebKitWebView* webview = webkit_download_get_web_view(download);
    const auto window = std::ranges::find_if(
        self->windows_, [webview](const auto& window) { return window->webview() == webview; });
    // A download from a webview of no known window, or one its window refuses, is cancelled by
    // take_download.
    take_download(download, window != self->windows_.end() && (*window)->accepts_download(download));
  }

  static gboolean ready_cb(gpointer data) {
    static_cast<GtkBackend*>(data)->on_ready_();
    return G_SOURCE_REMOVE;
  }

  GtkBackendConfig config_;
  WebKitWebContext* context_ = nullptr;
  bool sees_frames_ = false;
  GdkPixbuf* icon_ = nullptr;
  std::unique_ptr<GtkCommandBridge> bridge_;
  std::function<void()> on_ready_;
  std::vector<std::shared_ptr<GtkWindowImpl>> windows_;
  std::vector<std::unique_ptr<GtkTray>> trays_;
};

} // namespace

std::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(GtkBackendConfig config) {
  // The program class and name the desktop entry is matched by.
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  // On failure the message names DISPLAY, or nothing when it is unset.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return std::unexpected("cannot open display: " + std::string(display ? display : ""));
  }
  return std::make_unique<GtkBackend>(std::move(config));
}

} // namespace duskhaven::platform::gtk
