#pragma once
// Keeps the main window on the loopback host; other web sites go to the default browser.
#include "platform/shell_handle.hpp"
#include "url/url.hpp"

namespace duskhaven::shell {

inline constexpr char LOOPBACK_HOST[] = "127.0.0.1";

// The web on any host but the loopback address: what the policy hands to the default browser.
bool is_external_url(const url::Url& url);

// true lets the top-level navigation proceed; false cancels it.
bool navigation_policy(platform::ShellHandle& shell, const url::Url& url);

// Hands the URL to the desktop's default handler through the opener, failures discarded: the
// policy's external URLs, and the navigations it allows that the window cannot show.
void open_outside(platform::ShellHandle& shell, const url::Url& url);

} // namespace duskhaven::shell
