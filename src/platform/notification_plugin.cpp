/*
 * Returns a copy of the embedded notification page script as the plug-in's page script.
 */
#include "platform/notification_plugin.hpp"

#include "platform/page_scripts.hpp"

namespace duskhaven::platform {

std::string NotificationPlugin::page_script() const { return std::string(NOTIFICATION_PLUGIN_SCRIPT); }

} // namespace duskhaven::platform
