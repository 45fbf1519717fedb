/*
 * Declares a notification-area icon built on a GtkStatusIcon and a popup menu, whose static
 * callbacks receive the instance as user data.
 */
#pragma once
// A notification-area icon (XEmbed tray) with its popup menu.
#include <gtk/gtk.h>

#include "platform/tray.hpp"

namespace duskhaven::platform::gtk {

class GtkTrayIcon {
 public:
  GtkTrayIcon(ShellHandle& shell, TrayIconDescription description);
  ~GtkTrayIcon();
  GtkTrayIcon(const GtkTrayIcon&) = delete;
  GtkTrayIcon& operator=(const GtkTrayIcon&) = delete;

 private:
  static gboolean button_cb(GtkStatusIcon*, GdkEventButton* event, GtkTrayIcon* self);
  static void activate_cb(GtkStatusIcon*, GtkTrayIcon* self);
  static void popup_menu_cb(GtkStatusIcon*, guint button, guint time, GtkTrayIcon* self);
  static void item_cb(GtkMenuItem* item, GtkTrayIcon* self);

  // Held by reference, so the shell must outlive this icon.
  ShellHandle& shell_;
  TrayIconDescription description_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

} // namespace duskhaven::platform::gtk
