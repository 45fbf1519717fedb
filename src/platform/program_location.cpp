/*
 * Finds the running executable and the build tree, and tests whether a path lies inside a folder.
 */
#include "platform/program_location.hpp"

#include <algorithm>
#include <system_error>

namespace duskhaven::platform {

namespace {

std::filesystem::path folder_form(const std::filesystem::path& path) {
  auto normal = path.lexically_normal();
  // Gives a path with a trailing slash its folder form: "/src/build/" normalises to an empty file
  // name and becomes "/src/build", so both spellings compare alike.
  return normal.has_filename() ? normal : normal.parent_path();
}

} // namespace

std::expected<std::filesystem::path, std::string> executable_path() {
  std::error_code error;
  // Reads the Linux /proc/self/exe link, which names the running executable.
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected("cannot determine the program's folder: " + error.message());
  return executable;
}

std::filesystem::path build_tree() {
  // The executable's path has its links resolved; so must the build tree's.
  std::error_code error;
  auto tree = std::filesystem::weakly_canonical(DUSKHAVEN_BUILD_TREE, error);
  return error ? std::filesystem::path(DUSKHAVEN_BUILD_TREE) : tree;
}

bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto inner = folder_form(path);
  const auto outer = folder_form(folder);
  // True when every component of the folder matches the start of the path, and also when both name
  // the same folder.
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

} // namespace duskhaven::platform
