/*
 * Supplies the opener's page script when it is turned on, and passes URLs to the shell that
 * initialize stored.
 */
#include "platform/url_opener_plugin.hpp"

#include "platform/page_scripts.hpp"
#include "platform/shell_handle.hpp"

namespace duskhaven::platform {

std::string UrlOpenerPlugin::page_script() const {
  return link_click_script_ ? std::string(OPENER_LINK_CLICK_SCRIPT) : std::string();
}

std::expected<void, std::string> UrlOpenerPlugin::open_url(const std::string& url) const {
  // Before initialize runs there is no shell to launch through.
  if (!shell_) return std::unexpected(std::string("the opener is not initialised"));
  return shell_->launch_default_handler(url);
}

} // namespace duskhaven::platform
