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

class StatusNotifierItem final : public DBusObject {
 public:
  // `description` and `identity` outlive the item. The item registers once it owns its bus
  // name; destroying it releases the name, which takes it off every host.
  StatusNotifierItem(GDBusConnection* bus, ShellHandle& shell,
                     const TrayIconDescription& description, const ItemIdentity& identity);
  ~StatusNotifierItem() override;

 private:
  static void name_acquired_cb(GDBusConnection* bus, const gchar* name, gpointer data);
  void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) override;
  GVariant* property(const gchar* name) override;

  ShellHandle& shell_;
  const TrayIconDescription& description_;
  const ItemIdentity& identity_;
  GVariant* icon_pixmap_;
  DBusMenu menu_;
  guint name_ = 0;
};

} // namespace duskhaven::platform::gtk
