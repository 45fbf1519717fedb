#include "platform/gtk/web_process_module.hpp"

#include <system_error>

#include "platform/program_location.hpp"

namespace duskhaven::platform::gtk {

std::expected<std::string, std::string> web_process_module_folder(
    const std::filesystem::path& built_program) {
  auto executable = executable_path();
  if (!executable) return std::unexpected(executable.error());
  // Only the program where the build wrote it is the build tree's: an installed copy uses its
  // own module, even when its prefix lies inside the build tree. WebKit loads every module in
  // the folder, so the folder holds this one only.
  std::error_code error;
  const std::filesystem::path folder =
      std::filesystem::equivalent(*executable, built_program, error)
          ? std::filesystem::path(DUSKHAVEN_MODULE_BUILD_FOLDER)
          : (executable->parent_path() / DUSKHAVEN_MODULE_INSTALL_FOLDER).lexically_normal();
  const auto module = folder / DUSKHAVEN_MODULE_FILE;
  if (!std::filesystem::is_regular_file(module, error)) return std::unexpected(module.string());
  return folder.string();
}

} // namespace duskhaven::platform::gtk
