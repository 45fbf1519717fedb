#include "platform/gtk/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

namespace duskhaven::platform::gtk {

namespace {

// libnotify names the sending application once per process. With an identity the toast is the
// desktop entry's; without one it carries only the executable's own name (GLib's program name is
// the identifier, so it cannot serve).
bool initialise(const Toast& toast) {
  static std::once_flag once;
  std::call_once(once, [&] {
    notify_init(toast.app_identity ? toast.app_identity->c_str() : program_invocation_short_name);
  });
  return notify_is_initted();
}

// Servers with the "body-markup" capability read the body as markup. The page's text is shown
// as it stands, so that nothing in it (links, images by path) is interpreted by the desktop.
std::string body_text(const std::string& body) {
  GList* capabilities = notify_get_server_caps();
  const bool markup = g_list_find_custom(capabilities, "body-markup",
                                         reinterpret_cast<GCompareFunc>(g_strcmp0)) != nullptr;
  g_list_free_full(capabilities, g_free);
  if (!markup) return body;
  char* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
  std::string text(escaped);
  g_free(escaped);
  return text;
}

void display(const Toast& toast) {
  if (!initialise(toast)) return;
  NotifyNotification* notification =
      notify_notification_new(toast.summary.c_str(), body_text(toast.body).c_str(), nullptr);
  notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
  if (toast.app_identity)
    notify_notification_set_hint(notification, "desktop-entry",
                                 g_variant_new_string(toast.app_identity->c_str()));
  notify_notification_show(notification, nullptr);
  g_object_unref(notification);
}

} // namespace

void LibnotifyNotifier::show(Toast toast) {
  std::thread([toast = std::move(toast)] { display(toast); }).detach();
}

} // namespace duskhaven::platform::gtk
