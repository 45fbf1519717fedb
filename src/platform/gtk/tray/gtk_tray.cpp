#include "platform/gtk/tray/gtk_tray.hpp"

namespace duskhaven::platform::gtk {

GtkTray::GtkTray(ShellHandle& shell, TrayIconDescription description, ItemIdentity identity)
    : shell_(shell),
      description_(std::move(description)),
      identity_(std::move(identity)),
      hosts_(gdk_display_get_default(), [this] { follow_hosts(); }) {}

void GtkTray::follow_hosts() {
  const auto host = hosts_.current();
  if (!host) return;
  const bool was_shown = shown();
  // The old icon goes before the new one comes.
  if (*host != TrayHost::status_notifier) item_.reset();
  if (*host != TrayHost::xembed) icon_.reset();
  if (*host == TrayHost::status_notifier && !item_)
    item_ = std::make_unique<StatusNotifierItem>(hosts_.bus(), shell_, description_, identity_);
  if (*host == TrayHost::xembed && !icon_)
    icon_ = std::make_unique<XEmbedTrayIcon>(shell_, description_);
  // A move from one kind of host to the other is no change.
  if (shown() != was_shown && description_.host_handler)
    description_.host_handler(shell_, shown());
}

} // namespace duskhaven::platform::gtk
