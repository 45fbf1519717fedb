#pragma once
// A notification-area icon on an X11 XEmbed tray, with its popup menu.
#include <gtk/gtk.h>

#include "platform/tray.hpp"

namespace duskhaven::platform::gtk {

class XEmbedTrayIcon {
 public:
  // `description` outlives the icon.
  XEmbedTrayIcon(ShellHandle& shell, const TrayIconDescription& description);
  ~XEmbedTrayIcon();
  XEmbedTrayIcon(const XEmbedTrayIcon&) = delete;
  XEmbedTrayIcon& operator=(const XEmbedTrayIcon&) = delete;

 private:
  static gboolean button_cb(GtkStatusIcon*, GdkEventButton* event, XEmbedTrayIcon* self);
  static void activate_cb(GtkStatusIcon*, XEmbedTrayIcon* self);
  static void popup_menu_cb(GtkStatusIcon*, guint button, guint time, XEmbedTrayIcon* self);
  static void item_cb(GtkMenuItem* item, XEmbedTrayIcon* self);

  ShellHandle& shell_;
  const TrayIconDescription& description_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

} // namespace duskhaven::platform::gtk
