// The window's geometry and state in physical pixels, as the window-state plug-in uses them.
#include "platform/gtk/gtk_window.hpp"

#include <gdk/gdkx.h>

namespace duskhaven::platform::gtk {

namespace {

// Wayland lets no client place its own window or learn where it is: there the remembered
// position is neither applied nor replaced.
bool places_itself(GtkWidget* window) {
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(window));
}

} // namespace

int GtkWindowImpl::scale() const { return gtk_widget_get_scale_factor(window_); }

std::expected<Size, std::string> GtkWindowImpl::physical_inner_size() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  Size size;
  gtk_window_get_size(GTK_WINDOW(window_), &size.width, &size.height);
  return Size{size.width * scale(), size.height * scale()};
}

std::expected<Position, std::string> GtkWindowImpl::physical_outer_position() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  // A hidden window has no frame to ask about (GTK would answer 0, 0); it keeps the place it
  // had when last shown.
  if (!gtk_widget_get_mapped(window_) || !places_itself(window_)) return position_;
  // With the default north-west gravity this is the frame's top-left corner.
  Position position;
  gtk_window_get_position(GTK_WINDOW(window_), &position.x, &position.y);
  return Position{position.x * scale(), position.y * scale()};
}

std::expected<bool, std::string> GtkWindowImpl::is_decorated() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return gtk_window_get_decorated(GTK_WINDOW(window_)) != FALSE;
}

std::expected<bool, std::string> GtkWindowImpl::is_fullscreen() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

std::expected<std::vector<Monitor>, std::string> GtkWindowImpl::monitors() const {
  if (auto ok = alive(); !ok) return std::unexpected(ok.error());
  GdkDisplay* display = gtk_widget_get_display(window_);
  std::vector<Monitor> monitors;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int factor = gdk_monitor_get_scale_factor(monitor);
    monitors.push_back({{area.x * factor, area.y * factor},
                        {area.width * factor, area.height * factor}});
  }
  return monitors;
}

std::expected<void, std::string> GtkWindowImpl::set_decorations(bool decorated) {
  auto ok = alive();
  if (ok) gtk_window_set_decorated(GTK_WINDOW(window_), decorated);
  return ok;
}

std::expected<void, std::string> GtkWindowImpl::set_outer_position(Position position) {
  auto ok = alive();
  if (!ok) return ok;
  if (places_itself(window_))
    gtk_window_move(GTK_WINDOW(window_), position.x / scale(), position.y / scale());
  else
    position_ = position;
  return ok;
}

std::expected<void, std::string> GtkWindowImpl::set_inner_size(Size size) {
  auto ok = alive();
  // GTK refuses sizes below one pixel.
  if (ok)
    gtk_window_resize(GTK_WINDOW(window_), std::max(1, size.width / scale()),
                      std::max(1, size.height / scale()));
  return ok;
}

std::expected<void, std::string> GtkWindowImpl::maximize() {
  auto ok = alive();
  if (ok) gtk_window_maximize(GTK_WINDOW(window_));
  return ok;
}

std::expected<void, std::string> GtkWindowImpl::set_fullscreen(bool fullscreen) {
  auto ok = alive();
  if (ok) fullscreen ? gtk_window_fullscreen(GTK_WINDOW(window_))
                     : gtk_window_unfullscreen(GTK_WINDOW(window_));
  return ok;
}

} // namespace duskhaven::platform::gtk
