#pragma once
// The plug-ins' page scripts, embedded from page_scripts/*.js at build time. The shell wraps each
// in a function scope of its own.
#include <string_view>

namespace duskhaven::platform {

// The URL opener's: new-tab links (and control- or shift-clicks) go to the default handler.
extern const std::string_view OPENER_LINK_CLICK_SCRIPT;
// The notification plug-in's own `Notification`, until the window's scripts replace it.
extern const std::string_view NOTIFICATION_PLUGIN_SCRIPT;

} // namespace duskhaven::platform
