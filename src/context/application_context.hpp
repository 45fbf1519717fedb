#pragma once
// The compiled application context: configuration, package information, default window icon, the
// permission checker around the capability grant with the command bridge and the opener's scope,
// and the asset store around the embedded asset table.
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "context/application_config.hpp"
#include "context/asset_store.hpp"
#include "context/command_bridge.hpp"
#include "context/default_window_icon.hpp"
#include "context/embedded_asset_table.hpp"
#include "context/opener_scope.hpp"
#include "context/permission_checker.hpp"

namespace duskhaven::context {

struct ApplicationContext {
  AppConfig config;
  PackageInfo package_info;
  std::span<const std::uint8_t, DEFAULT_WINDOW_ICON.size()> default_window_icon;  // DEFAULT_WINDOW_ICON
  std::shared_ptr<const PermissionChecker> permission_checker;
  // Holds the app module's queries; the shell's plug-ins add their commands.
  std::shared_ptr<CommandBridge> bridge;
  std::shared_ptr<const OpenerScope> opener_scope;
  std::shared_ptr<const AssetStore> assets;
};

// Fails only on a build defect (a version text or a pattern that does not compile).
std::expected<ApplicationContext, std::string> build_application_context(EmbeddedAssetTable table);

} // namespace duskhaven::context
