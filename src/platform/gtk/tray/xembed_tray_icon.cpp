/*
 * Shows the tray icon through GtkStatusIcon on an XEmbed tray, with a popup menu that the
 * constructor builds once from the description's entries. Button presses and releases go to the
 * icon handler, with the button mapped from its X number. A right click opens the menu through
 * popup-menu, and a left activation opens it only when menu_on_left_click is set. Each menu item
 * carries its entry's id as object data, which item_cb passes to the menu handler.
 */
#include "platform/gtk/tray/xembed_tray_icon.hpp"

#include <string>

namespace duskhaven::platform::gtk {

namespace {

constexpr char ITEM_ID_KEY[] = "duskhaven-item-id";

// X numbers buttons as 1 for left, 2 for middle and 3 for right; any other number is reported as
// left.
MouseButton button_of(guint button) {
  switch (button) {
    case 2: return MouseButton::middle;
    case 3: return MouseButton::right;
    default: return MouseButton::left;
  }
}

} // namespace

XEmbedTrayIcon::XEmbedTrayIcon(ShellHandle& shell, const TrayIconDescription& description)
    : shell_(shell), description_(description) {
  const Image& image = description_.image;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  // The rowstride of width times 4, with alpha and 8 bits per sample, takes rgba to hold width
  // times height times 4 bytes. The pixbuf keeps its own reference to bytes, so this one can go at
  // once.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                image.height, image.width * 4);
  g_bytes_unref(bytes);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  gtk_status_icon_set_tooltip_text(icon_, description_.tooltip.c_str());

  menu_ = gtk_menu_new();
  // ref_sink takes over the floating menu so that the destructor can destroy and release it.
  g_object_ref_sink(menu_);
  for (const auto& entry : description_.menu) {
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    // The id is copied and freed with the item, so the entry's string need not outlive the menu.
    g_object_set_data_full(G_OBJECT(item), ITEM_ID_KEY, g_strdup(entry.id.c_str()), g_free);
    g_signal_connect(item, "activate", G_CALLBACK(item_cb), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);

  g_signal_connect(icon_, "button-press-event", G_CALLBACK(button_cb), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(button_cb), this);
  g_signal_connect(icon_, "activate", G_CALLBACK(activate_cb), this);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(popup_menu_cb), this);
  gtk_status_icon_set_visible(icon_, TRUE);
}

XEmbedTrayIcon::~XEmbedTrayIcon() {
  // Handlers are disconnected first so that no signal reaches this object after it is destroyed.
  g_signal_handlers_disconnect_by_data(icon_, this);
  g_object_unref(icon_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

gboolean XEmbedTrayIcon::button_cb(GtkStatusIcon*, GdkEventButton* event, XEmbedTrayIcon* self) {
  // A double click arrives as GDK_2BUTTON_PRESS and is reported as a down double_click, while the
  // presses and releases around it stay ordinary clicks.
  TrayIconEvent tray_event{
      .kind = event->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::double_click
                                               : TrayIconEvent::Kind::click,
      .id = self->description_.id,
      .button = button_of(event->button),
      .state = event->type == GDK_BUTTON_RELEASE ? ButtonState::up : ButtonState::down,
      .position = {static_cast<int>(event->x_root), static_cast<int>(event->y_root)},
  };
  if (self->description_.icon_handler) self->description_.icon_handler(self->shell_, tray_event);
  return FALSE;  // the icon's own handling opens the menu on a right click
}

void XEmbedTrayIcon::activate_cb(GtkStatusIcon* icon, XEmbedTrayIcon* self) {
  // Button 1 and the current event's time open the popup as if the left button had asked for it.
  if (self->description_.menu_on_left_click)
    popup_menu_cb(icon, 1, gtk_get_current_event_time(), self);
}

void XEmbedTrayIcon::popup_menu_cb(GtkStatusIcon* icon, guint button, guint time, XEmbedTrayIcon* self) {
  gtk_menu_popup(GTK_MENU(self->menu_), nullptr, nullptr, gtk_status_icon_position_menu, icon,
                 button, time);
}

void XEmbedTrayIcon::item_cb(GtkMenuItem* item, XEmbedTrayIcon* self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), ITEM_ID_KEY));
  if (self->description_.menu_handler) self->description_.menu_handler(self->shell_, MenuEvent{id});
}

} // namespace duskhaven::platform::gtk
