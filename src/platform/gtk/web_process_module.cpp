#include "platform/gtk/web_process_module.hpp"

#include <system_error>

#include "platform/program_location.hpp"

namespace duskhaven::platform::gtk {

std::expected<std::string, std::string> web_process_module_folder() {
  auto executable = executable_path();
  if (!executable) return std::unexpected(executable.error());
  // WebKit loads every module in the folder, so the folder holds this one only.
  const std::filesystem::path folder =
      lies_inside(*executable, build_tree())
          ? std::filesystem::path(DUSKHAVEN_MODULE_BUILD_FOLDER)
          : (executable->parent_path() / DUSKHAVEN_MODULE_INSTALL_FOLDER).lexically_normal();
  const auto module = folder / DUSKHAVEN_MODULE_FILE;
  std::error_code error;
  if (!std::filesystem::is_regular_file(module, error)) return std::unexpected(module.string());
  return folder.string();
}

} // namespace duskhaven::platform::gtk
