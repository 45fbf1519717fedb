#pragma once
// One object on the bus with one interface: registered while it lives, its methods and
// properties answered by the subclass from the main loop.
#include <gio/gio.h>

namespace duskhaven::platform::gtk {

class DBusObject {
 public:
  DBusObject(const DBusObject&) = delete;
  DBusObject& operator=(const DBusObject&) = delete;

 protected:
  // `interface_xml` describes exactly one interface.
  DBusObject(GDBusConnection* bus, const char* path, const char* interface_xml);
  virtual ~DBusObject();

  // Every method call must be answered through `invocation`.
  virtual void call(const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation) = 0;
  virtual GVariant* property(const gchar* name) = 0;

  GDBusConnection* const bus_;

 private:
  static void method_cb(GDBusConnection*, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* property_cb(GDBusConnection*, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* property, GError** error,
                               gpointer data);

  guint registration_ = 0;
};

} // namespace duskhaven::platform::gtk
