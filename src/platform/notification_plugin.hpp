#pragma once
// The notification plug-in, with its default settings.
#include <string_view>

#include "platform/plugin.hpp"

namespace duskhaven::platform {

class NotificationPlugin final : public Plugin {
 public:
  static constexpr std::string_view NAME = "notification";
  std::string_view name() const override { return NAME; }
};

} // namespace duskhaven::platform
