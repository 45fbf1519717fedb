#pragma once
// The "app" module's read-only queries, answered from the application context.
#include "context/application_config.hpp"
#include "context/command_bridge.hpp"

namespace duskhaven::context {

// Registers name, version, identifier, shell_version, bundle_type and supports_multiple_windows.
void register_app_commands(CommandBridge& bridge, const AppConfig& config, const PackageInfo& package);

} // namespace duskhaven::context
