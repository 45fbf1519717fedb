#include "context/app_commands.hpp"

#include <duskhaven/build_constants.hpp>

namespace duskhaven::context {

void register_app_commands(CommandBridge& bridge, const AppConfig& config, const PackageInfo& package) {
  using nlohmann::json;
  auto answer = [&bridge](const char* command, json value) {
    bridge.register_command("app", command, [value = std::move(value)](const json&, const MatchingEntries&) {
      return std::expected<json, std::string>(value);
    });
  };
  answer("name", package.name);
  answer("version", package.version.text());
  answer("identifier", config.identity.identifier);
  // The shell platform is this program's own layer, versioned with it.
  answer("shell_version", build::version);
  // The running program does not know which package, if any, installed it.
  answer("bundle_type", nullptr);
  answer("supports_multiple_windows", true);
}

} // namespace duskhaven::context
