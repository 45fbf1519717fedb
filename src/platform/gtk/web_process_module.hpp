#pragma once
// Where the window's web-process module lies (see web_process/frame_navigation_module.cpp).
#include <expected>
#include <filesystem>
#include <string>

namespace duskhaven::platform::gtk {

// The build tree's module folder when the running program is `built_program`, the build tree's
// own, else the one that `cmake --install` puts beside the installed program. Fails with the
// file it looked for when the module is not there.
std::expected<std::string, std::string> web_process_module_folder(
    const std::filesystem::path& built_program);

} // namespace duskhaven::platform::gtk
