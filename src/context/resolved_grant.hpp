#pragma once
// The capability grant as resolved from capabilities/ at build time (see grant_resolver.hpp).
#include <string_view>

namespace duskhaven::context {

std::string_view resolved_grant_json();

} // namespace duskhaven::context
