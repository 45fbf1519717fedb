/*
 * Works out which tray the desktop offers by following two sources and reports changes through one
 * coalesced idle callback. The constructor starts an asynchronous session-bus connection, and on
 * X11 it also watches for an owner of the screen's tray selection. Once the bus arrives, the
 * watcher's name is followed and its signals are subscribed to. Each appearance or host signal
 * sends a new Properties.Get for IsStatusNotifierHostRegistered and cancels any Get still pending.
 * Every answer, failure or disappearance sets watcher_answered_, and after that a registered host
 * takes precedence over an XEmbed manager.
 */
#include "platform/gtk/tray/tray_hosts.hpp"

#include <gdk/gdkx.h>

#include <cstring>
#include <string>

namespace duskhaven::platform::gtk {

namespace {

constexpr char WATCHER_NAME[] = "org.kde.StatusNotifierWatcher";
constexpr char WATCHER_PATH[] = "/StatusNotifierWatcher";

// Takes ownership of error and frees it; a null error counts as not cancelled. Cancellation is how
// the destructor stops pending calls, so callers return at once without touching the object.
bool cancelled(GError* error) {
  const bool was = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  return was;
}

} // namespace

TrayHosts::TrayHosts(GdkDisplay* display, std::function<void()> changed)
    : display_(display), changed_(std::move(changed)), connecting_(g_cancellable_new()) {
  // The result may arrive after destruction; the destructor cancels connecting_ so that bus_cb
  // then returns early.
  g_bus_get(G_BUS_TYPE_SESSION, connecting_, bus_cb, this);

  x11_ = GDK_IS_X11_DISPLAY(display_);
  if (!x11_) return;
  GdkScreen* screen = gdk_display_get_default_screen(display_);
  const std::string selection =
      "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  selection_ = gdk_x11_get_xatom_by_name_for_display(display_, selection.c_str());
  manager_atom_ = gdk_x11_get_xatom_by_name_for_display(display_, "MANAGER");
  // A new manager announces itself to the root window's structure listeners.
  GdkWindow* root = gdk_screen_get_root_window(screen);
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_STRUCTURE_MASK));
  // A null window filters every event of the display, which is how both the root's MANAGER
  // messages and the manager window's DestroyNotify reach x_event_cb.
  gdk_window_add_filter(nullptr, x_event_cb, this);
  // Looked up at once, so a manager that is already running counts without waiting for an
  // announcement.
  find_xembed_manager();
}

TrayHosts::~TrayHosts() {
  // The idle source is removed first so changed_ never runs after destruction, and the
  // cancellations below make pending callbacks return early.
  if (idle_) g_source_remove(idle_);
  if (x11_) gdk_window_remove_filter(nullptr, x_event_cb, this);
  forget_question();
  g_cancellable_cancel(connecting_);
  g_object_unref(connecting_);
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  if (watch_) g_bus_unwatch_name(watch_);
  if (bus_) g_object_unref(bus_);
}

std::optional<TrayHost> TrayHosts::current() const {
  // Stays empty until the bus side answers once; after that, even with no session bus, xembed or
  // none is reported.
  if (!watcher_answered_) return std::nullopt;
  if (status_notifier_host_) return TrayHost::status_notifier;
  if (manager_) return TrayHost::xembed;
  return TrayHost::none;
}

void TrayHosts::notify() {
  // Changes made before the main loop runs again share one idle source, and so lead to one call of
  // changed_.
  if (!idle_) idle_ = g_idle_add(notify_cb, this);
}

gboolean TrayHosts::notify_cb(gpointer data) {
  auto* self = static_cast<TrayHosts*>(data);
  // Cleared before changed_ runs, so a change made from within it schedules a fresh idle.
  self->idle_ = 0;
  self->changed_();
  return G_SOURCE_REMOVE;
}

void TrayHosts::bus_cb(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  // Only a cancellation returns before the object is touched, since the object may be gone; any
  // other failure has its error freed and carries on.
  if (!bus && cancelled(error)) return;
  auto* self = static_cast<TrayHosts*>(data);
  if (!bus) {
    // Without a session bus there is no StatusNotifierItem host.
    self->watcher_answered_ = true;
    return self->notify();
  }
  self->bus_ = bus;
  // Hosts register and leave while the watcher stays; each time, ask it again.
  self->subscription_ = g_dbus_connection_signal_subscribe(
      bus, WATCHER_NAME, WATCHER_NAME, nullptr, WATCHER_PATH, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, watcher_signal_cb, self, nullptr);
  // GIO calls one of the two handlers as soon as it learns whether the name has an owner, so a
  // first answer comes either way.
  self->watch_ = g_bus_watch_name_on_connection(bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                watcher_appeared_cb, watcher_vanished_cb, self,
                                                nullptr);
}

void TrayHosts::watcher_appeared_cb(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<TrayHosts*>(data)->ask_watcher();
}

void TrayHosts::watcher_vanished_cb(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<TrayHosts*>(data);
  // A Get still pending to the vanished watcher is cancelled so that a late reply cannot report a
  // host again.
  self->forget_question();
  self->watcher_answered_ = true;
  self->status_notifier_host_ = false;
  self->notify();
}

void TrayHosts::watcher_signal_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant*, gpointer data) {
  if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0 ||
      std::strcmp(signal, "StatusNotifierHostUnregistered") == 0)
    static_cast<TrayHosts*>(data)->ask_watcher();
}

void TrayHosts::forget_question() {
  if (!question_) return;
  g_cancellable_cancel(question_);
  g_object_unref(question_);
  question_ = nullptr;
}

void TrayHosts::ask_watcher() {
  // Only the latest question counts: an older answer may describe a watcher that has gone.
  forget_question();
  question_ = g_cancellable_new();
  g_dbus_connection_call(bus_, WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties",
                         "Get", g_variant_new("(ss)", WATCHER_NAME, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, question_,
                         host_answer_cb, this);
}

void TrayHosts::host_answer_cb(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  // A cancelled reply returns here, since forget_question has already released its cancellable;
  // otherwise the finished one is dropped.
  if (!answer && cancelled(error)) return;
  auto* self = static_cast<TrayHosts*>(data);
  g_clear_object(&self->question_);
  bool registered = false;
  if (answer) {
    // A watcher that cannot say has no host to offer.
    GVariant* value = nullptr;
    g_variant_get(answer, "(v)", &value);
    // A value that is not a boolean counts as no host.
    registered = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(answer);
  }
  self->watcher_answered_ = true;
  self->status_notifier_host_ = registered;
  self->notify();
}

void TrayHosts::find_xembed_manager() {
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display_);
  // The trap stops X errors from a manager window that is destroyed between these calls; such a
  // window ends as 0.
  gdk_x11_display_error_trap_push(display_);
  manager_ = XGetSelectionOwner(xdisplay, selection_);
  XWindowAttributes attributes;
  // Its destruction tells that it went; keep whatever else this client already listens to there
  // (the XEmbed icon listens too).
  if (manager_ && XGetWindowAttributes(xdisplay, manager_, &attributes))
    XSelectInput(xdisplay, manager_, attributes.your_event_mask | StructureNotifyMask);
  else
    manager_ = 0;
  gdk_x11_display_error_trap_pop_ignored(display_);
}

GdkFilterReturn TrayHosts::x_event_cb(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<TrayHosts*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  // MANAGER messages carry the selection atom in data.l[1], so announcements for another screen's
  // selection are ignored.
  const bool announced = event->type == ClientMessage &&
                         event->xclient.message_type == self->manager_atom_ &&
                         static_cast<unsigned long>(event->xclient.data.l[1]) == self->selection_;
  const bool gone = event->type == DestroyNotify && self->manager_ &&
                    event->xdestroywindow.window == self->manager_;
  if (announced || gone) {
    self->find_xembed_manager();
    self->notify();
  }
  // Every event passes on to GDK unchanged.
  return GDK_FILTER_CONTINUE;
}

} // namespace duskhaven::platform::gtk
