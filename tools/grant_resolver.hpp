#pragma once
// Resolves the declared capabilities against the permission manifests into the grant's data:
// allowed and denied commands with their entries, command scopes and plug-in scopes.
// Runs at build time (resolve_grant.cpp); the program embeds the result.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace duskhaven::tools {

// One module's or plug-in's permission manifest.
struct PermissionManifest {
  std::string identifier;                  // "core:window", "notification", ...
  std::string plugin;                      // plug-in name in command keys; empty for "core"
  std::vector<std::string> commands;       // each brings "allow-<cmd>" and "deny-<cmd>"
  std::vector<std::string> default_set;    // permission or set references
  // Further permissions: {"identifier", "allow"?: [commands], "deny"?: [commands], "scope"?: {"allow", "deny"}}
  std::vector<nlohmann::json> extra_permissions;

  std::size_t permission_count() const { return 2 * commands.size() + extra_permissions.size(); }
};

struct CapabilityDeclarations {
  std::vector<PermissionManifest> manifests;
  std::vector<nlohmann::json> capabilities;
};

// Reads "<folder>/*.json" as capabilities and "<folder>/manifests/*.json" as manifests.
std::expected<CapabilityDeclarations, std::string> load_capability_declarations(
    const std::filesystem::path& folder);

// The resolved grant as JSON: {"app_command_check", "allowed", "denied", "command_scopes",
// "plugin_scopes"}; entries are {"context": "local"|"remote", "url"?, "windows", "webviews", "scope"?}.
std::expected<nlohmann::json, std::string> resolve_grant(const CapabilityDeclarations& declarations);

} // namespace duskhaven::tools
