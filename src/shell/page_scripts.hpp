#pragma once
// The main window's own document-start scripts, embedded from page_scripts/*.js at build time.
// They run after the bridge's and the plug-ins' scripts, in this order, unwrapped.
#include <string_view>

namespace duskhaven::shell {

// Lazy-loading images and inline frames load eagerly, including those inserted later.
extern const std::string_view LAZY_IMAGE_FIX_SCRIPT;
// The window's `Notification`, backed by the notification plug-in's commands.
extern const std::string_view NOTIFICATION_SHIM_SCRIPT;

} // namespace duskhaven::shell
