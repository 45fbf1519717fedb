#pragma once
// Which application identity desktop toasts are attributed to.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace duskhaven::shell {

// The application identifier, except for a development build: a program whose executable lies
// inside the build tree it was built in gets no identity.
std::optional<std::string> toast_identity(const std::filesystem::path& executable,
                                          const std::filesystem::path& build_tree,
                                          std::string_view identifier);

// The rule for the running program and the build tree it was configured with; fails only when
// the program cannot determine where its executable lies.
std::expected<std::optional<std::string>, std::string> running_toast_identity(std::string_view identifier);

} // namespace duskhaven::shell
