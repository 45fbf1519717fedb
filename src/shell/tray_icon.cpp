/*
 * Exposes the embedded tray icon bytes as a span between two external symbols that mark the start
 * and end of the data.
 */
#include "shell/tray_icon.hpp"

extern "C" const unsigned char duskhaven_tray_icon_png[];
extern "C" const unsigned char duskhaven_tray_icon_png_end[];

namespace duskhaven::shell {

std::span<const unsigned char> tray_icon_png() {
  return {duskhaven_tray_icon_png, duskhaven_tray_icon_png_end};
}

} // namespace duskhaven::shell
