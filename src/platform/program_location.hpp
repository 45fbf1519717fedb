#pragma once
// Where the running program lies, and whether that is the build tree it was built in.
#include <expected>
#include <filesystem>
#include <string>

namespace duskhaven::platform {

// The running program's executable, links resolved.
std::expected<std::filesystem::path, std::string> executable_path();

// The build tree this program was configured in, links resolved as far as it still exists.
std::filesystem::path build_tree();

// Component by component, so that "/src/build2" is not inside "/src/build".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace duskhaven::platform
