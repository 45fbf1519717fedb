/*
 * Registers one subclass object on the bus and forwards GDBus's method-call and property-get
 * callbacks to its virtual call() and property(), with this as user data. The destructor removes
 * the registration before releasing the connection reference.
 */
#include "platform/gtk/tray/dbus_object.hpp"

namespace duskhaven::platform::gtk {

DBusObject::DBusObject(GDBusConnection* bus, const char* path, const char* interface_xml)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
  // Static, because GDBus uses the vtable for as long as the object is registered. Set is null
  // since every property is read-only.
  static const GDBusInterfaceVTable vtable{method_cb, property_cb, nullptr, {}};
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(interface_xml, nullptr);
  // Calls come only from the main loop, after the subclass is complete.
  registration_ = g_dbus_connection_register_object(bus_, path, node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
  // Registration keeps its own reference to the interface info, so the parsed node can be released
  // here.
  g_dbus_node_info_unref(node);
}

DBusObject::~DBusObject() {
  // The registration is still 0 here if registering failed.
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_object_unref(bus_);
}

void DBusObject::method_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<DBusObject*>(data)->call(method, parameters, invocation);
}

GVariant* DBusObject::property_cb(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* property, GError**, gpointer data) {
  return static_cast<DBusObject*>(data)->property(property);
}

} // namespace duskhaven::platform::gtk
