#pragma once
// Which tray the desktop offers now, followed as tray hosts come and go: a StatusNotifierWatcher
// with a registered host on the session bus, or an XEmbed tray manager on an X11 screen.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace duskhaven::platform::gtk {

enum class TrayHost { none, status_notifier, xembed };

class TrayHosts {
 public:
  // `changed` runs from the main loop whenever the answer of `current` may have changed.
  TrayHosts(GdkDisplay* display, std::function<void()> changed);
  ~TrayHosts();
  TrayHosts(const TrayHosts&) = delete;
  TrayHosts& operator=(const TrayHosts&) = delete;

  // The StatusNotifierItem host when there is one, else the XEmbed manager. Nothing until the
  // session bus has answered, so that start-up does not show one tray icon only to swap it for
  // the other.
  std::optional<TrayHost> current() const;
  // The session bus; null until connected, and without one.
  GDBusConnection* bus() const { return bus_; }

 private:
  static void bus_cb(GObject*, GAsyncResult* result, gpointer data);
  static void watcher_appeared_cb(GDBusConnection*, const gchar* name, const gchar* owner,
                                  gpointer data);
  static void watcher_vanished_cb(GDBusConnection*, const gchar* name, gpointer data);
  static void watcher_signal_cb(GDBusConnection*, const gchar* sender, const gchar* path,
                                const gchar* interface, const gchar* signal, GVariant*,
                                gpointer data);
  static void host_answer_cb(GObject* bus, GAsyncResult* result, gpointer data);
  static GdkFilterReturn x_event_cb(GdkXEvent* xevent, GdkEvent*, gpointer data);
  static gboolean notify_cb(gpointer data);
  void ask_watcher();
  void forget_question();
  void find_xembed_manager();
  // Coalesces changes into one call of `changed` from an idle callback.
  void notify();

  GdkDisplay* display_;
  std::function<void()> changed_;
  GCancellable* connecting_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  guint subscription_ = 0;
  GCancellable* question_ = nullptr;  // the watcher's answer being awaited
  bool watcher_answered_ = false;
  bool status_notifier_host_ = false;
  bool x11_ = false;
  unsigned long selection_ = 0;  // _NET_SYSTEM_TRAY_S<screen>
  unsigned long manager_atom_ = 0;
  unsigned long manager_ = 0;    // the selection's owner window, 0 for none
  guint idle_ = 0;
};

} // namespace duskhaven::platform::gtk
