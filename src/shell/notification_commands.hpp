#pragma once
// The notification plug-in's commands as the page reaches them through the command bridge.
#include <string>

#include "context/command_bridge.hpp"
#include "platform/notification_plugin.hpp"

namespace duskhaven::shell {

// "is_permission_granted" answers true and "request_permission" "granted", without asking the
// desktop. "notify" (argument "options" with "title" and "body") hands a toast attributed to
// `identifier` (see toast_identity) to the plug-in and answers null before it is displayed.
// The plug-in's other commands stay unregistered, so the bridge answers that they are not found.
void register_notification_commands(context::CommandBridge& bridge,
                                     const platform::NotificationPlugin& notifications,
                                     std::string identifier);

} // namespace duskhaven::shell
