/*
 * Decides the toast identity by comparing the executable's location with the build tree: inside it
 * there is no identity, elsewhere the given identifier. running_toast_identity supplies both paths
 * for the current process.
 */
#include "shell/notification_identity.hpp"

#include "platform/program_location.hpp"

namespace duskhaven::shell {

std::optional<std::string> toast_identity(const std::filesystem::path& executable,
                                          const std::filesystem::path& build_tree,
                                          std::string_view identifier) {
  if (platform::lies_inside(executable, build_tree)) return std::nullopt;
  return std::string(identifier);
}

std::expected<std::optional<std::string>, std::string> running_toast_identity(std::string_view identifier) {
  auto executable = platform::executable_path();
  // The only failure path; the build tree is used as returned, without a check.
  if (!executable) return std::unexpected(executable.error());
  return toast_identity(*executable, platform::build_tree(), identifier);
}

} // namespace duskhaven::shell
