#pragma once
// The tray icon on whichever tray the desktop offers: a StatusNotifierItem where a host shows
// such items, else the XEmbed icon on an X11 tray, else none until a host appears. Never both.
#include <memory>

#include "platform/gtk/tray/status_notifier_item.hpp"
#include "platform/gtk/tray/tray_hosts.hpp"
#include "platform/gtk/tray/xembed_tray_icon.hpp"
#include "platform/tray.hpp"

namespace duskhaven::platform::gtk {

class GtkTray {
 public:
  GtkTray(ShellHandle& shell, TrayIconDescription description, ItemIdentity identity);
  // Whether the icon is on a host now.
  bool shown() const { return item_ || icon_; }

 private:
  void follow_hosts();

  ShellHandle& shell_;
  const TrayIconDescription description_;
  const ItemIdentity identity_;
  std::unique_ptr<StatusNotifierItem> item_;
  std::unique_ptr<XEmbedTrayIcon> icon_;
  // Last, so that it goes first and calls nothing on the icons while they go.
  TrayHosts hosts_;
};

} // namespace duskhaven::platform::gtk
