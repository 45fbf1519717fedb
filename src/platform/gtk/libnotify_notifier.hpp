#pragma once
// Toasts as freedesktop notifications through libnotify (D-Bus).
#include "platform/notifier.hpp"

namespace duskhaven::platform::gtk {

class LibnotifyNotifier final : public Notifier {
 public:
  // Each toast goes to the notification server from a thread of its own, since the D-Bus call
  // blocks until the server answers.
  void show(Toast toast) override;
};

} // namespace duskhaven::platform::gtk
