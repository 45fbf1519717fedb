#include "shell/notification_identity.hpp"

#include <algorithm>
#include <system_error>

namespace duskhaven::shell {

namespace {

std::filesystem::path folder_form(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  return normal.has_filename() ? normal : normal.parent_path();
}

// Component by component, so that "/src/build2" is not inside "/src/build".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto inner = folder_form(path);
  const auto outer = folder_form(folder);
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

} // namespace

std::optional<std::string> toast_identity(const std::filesystem::path& executable,
                                          const std::filesystem::path& build_tree,
                                          std::string_view identifier) {
  if (lies_inside(executable, build_tree)) return std::nullopt;
  return std::string(identifier);
}

std::expected<std::optional<std::string>, std::string> running_toast_identity(std::string_view identifier) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot determine the program's folder: " + error.message());
  // The executable's path has its links resolved; so must the build tree's.
  const auto build_tree = std::filesystem::weakly_canonical(DUSKHAVEN_BUILD_TREE, error);
  return toast_identity(executable, error ? std::filesystem::path(DUSKHAVEN_BUILD_TREE) : build_tree,
                        identifier);
}

} // namespace duskhaven::shell
