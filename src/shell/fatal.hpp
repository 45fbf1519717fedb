#pragma once
// Start-up failures: one line on standard error, exit code 101.
#include <string_view>

namespace duskhaven::shell {

[[noreturn]] void fatal(std::string_view message);
[[noreturn]] void fatal(std::string_view message, std::string_view description);

} // namespace duskhaven::shell
