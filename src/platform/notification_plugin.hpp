#pragma once
// The notification plug-in: its page script and the desktop notifier behind its commands.
#include <memory>
#include <string>
#include <string_view>

#include "platform/notifier.hpp"
#include "platform/plugin.hpp"

namespace duskhaven::platform {

class NotificationPlugin final : public Plugin {
 public:
  static constexpr std::string_view NAME = "notification";

  explicit NotificationPlugin(std::unique_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}

  std::string_view name() const override { return NAME; }
  std::string page_script() const override;

  // Hands the toast to the notifier and returns before it is displayed.
  void notify(Toast toast) const { notifier_->show(std::move(toast)); }

 private:
  std::unique_ptr<Notifier> notifier_;
};

} // namespace duskhaven::platform
