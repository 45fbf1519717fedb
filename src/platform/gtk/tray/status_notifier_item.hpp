#pragma once
// A tray icon as a StatusNotifierItem: the item and its menu on the session bus, registered with
// the StatusNotifierWatcher, whose hosts show it.
#include <gio/gio.h>

#include <string>

#include "platform/gtk/tray/dbus_menu.hpp"
#include "platform/tray.hpp"

namespace duskhaven::platform::gtk {

// What a host shows of the program besides the icon description.
struct ItemIdentity {
  std::string id;     // the application identifier
  std::string title;  // the product name
};

class StatusNotifierItem {
 public:
  // `description` and `identity` outlive the item. The item registers once it owns its bus
  // name; destroying it releases the name, which takes it off every host.
  StatusNotifierItem(GDBusConnection* bus, ShellHandle& shell,
                     const TrayIconDescription& description, const ItemIdentity& identity);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

 private:
  static void name_acquired_cb(GDBusConnection* bus, const gchar* name, gpointer data);
  static void method_cb(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* property_cb(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* property, GError** error,
                               gpointer data);

  GDBusConnection* bus_;
  ShellHandle& shell_;
  const TrayIconDescription& description_;
  const ItemIdentity& identity_;
  GVariant* icon_pixmap_;
  DBusMenu menu_;
  guint registration_ = 0;
  guint name_ = 0;
};

} // namespace duskhaven::platform::gtk
