#pragma once
// The embedded tray icon file (icons/128x128.png).
#include <span>

namespace duskhaven::shell {

std::span<const unsigned char> tray_icon_png();

} // namespace duskhaven::shell
