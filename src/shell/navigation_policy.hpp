#pragma once
// Keeps the main window on the loopback host; other web sites go to the default browser.
#include "platform/shell_handle.hpp"
#include "url/url.hpp"

namespace duskhaven::shell {

inline constexpr char LOOPBACK_HOST[] = "127.0.0.1";

// true lets the top-level navigation proceed; false cancels it.
bool navigation_policy(platform::ShellHandle& shell, const url::Url& url);

} // namespace duskhaven::shell
