#pragma once
// Where the service lives: fixed when the build is configured.
#include <string>

#include "duskhaven/build_constants.hpp"

namespace duskhaven::gateway {

inline const std::string SERVICE_ORIGIN = std::string("https://") + build::service_host;
inline const std::string SERVICE_WS_ORIGIN = std::string("wss://") + build::service_host;

} // namespace duskhaven::gateway
