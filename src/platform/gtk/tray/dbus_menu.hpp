#pragma once
// A flat menu on the session bus under com.canonical.dbusmenu, as StatusNotifierItem hosts read
// and show it. The menu never changes, so its layout keeps its first revision.
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/tray/dbus_object.hpp"
#include "platform/tray.hpp"

namespace duskhaven::platform::gtk {

class DBusMenu final : public DBusObject {
 public:
  // Item i of `items` (which outlive the menu) is menu id i + 1 below the root, id 0. `chosen`
  // receives the item's own id when a host reports a click on it.
  DBusMenu(GDBusConnection* bus, const char* path, const std::vector<MenuItem>& items,
           std::function<void(const std::string&)> chosen);

 private:
  void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) override;
  GVariant* property(const gchar* name) override;
  bool known(int id) const;
  // The properties of one node; `names` null or empty means all of them.
  GVariant* properties(int id, const gchar* const* names) const;
  GVariant* layout(int id, int depth, const gchar* const* names) const;

  const std::vector<MenuItem>& items_;
  std::function<void(const std::string&)> chosen_;
};

} // namespace duskhaven::platform::gtk
