#include "shell/navigation_policy.hpp"

#include "platform/url_opener_plugin.hpp"

namespace duskhaven::shell {

bool is_external_url(const url::Url& url) {
  // Any port of the loopback address counts as ours; localhost and [::1] do not.
  const bool local = url.host && *url.host == LOOPBACK_HOST;
  return (url.scheme == "http" || url.scheme == "https") && !local;
}

bool navigation_policy(platform::ShellHandle& shell, const url::Url& url) {
  if (!is_external_url(url)) return true;
  open_outside(shell, url);
  return false;
}

void open_outside(platform::ShellHandle& shell, const url::Url& url) {
  // The opener is always installed; a failure to start the browser stays silent.
  (void)shell.plugin<platform::UrlOpenerPlugin>()->open_url(url.href());
}

} // namespace duskhaven::shell
