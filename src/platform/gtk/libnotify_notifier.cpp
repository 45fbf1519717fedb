#include "platform/gtk/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include <cerrno>
#include <mutex>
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

void display(const Toast& toast) {
  if (!initialise(toast)) return;
  NotifyNotification* notification =
      notify_notification_new(toast.summary.c_str(), toast.body.c_str(), nullptr);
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
