/*
 * Assembles the application context from compiled-in settings: a fixed configuration, package
 * information built around the parsed version text, a capability grant compiled once and used for
 * both the opener scope and the permission checker, a command bridge holding the app queries, and
 * an asset store over the embedded table with the configured policy. Any step that fails returns
 * its error text and stops the build.
 */
#include "context/application_context.hpp"

#include "context/app_commands.hpp"
#include "context/embedded_asset_store.hpp"
#include "context/resolved_grant.hpp"

namespace duskhaven::context {
namespace {

AppConfig application_config() {
  return {
      .identity = {.product_name = "Duskhaven", .version = "0.4.0", .identifier = "com.quillmora.varnholt"},
      .app = {.global_plugin_scripts = false,
              .security = {.csp = CSP_DIRECTIVES,
                           .frozen_directives = CSP_FROZEN_DIRECTIVES,
                           .freeze_prototype = false,
                           .local_file_protocol = false}},
      .build = {.frontend_dist = "../../Varnholt.Web/dist/varnholt-web/browser", .dev_url = std::nullopt},
      .bundle = {.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico", "icons/icon.png"}},
      .plugins = {},
  };
}

} // namespace

std::expected<ApplicationContext, std::string> build_application_context(EmbeddedAssetTable table) {
  AppConfig config = application_config();

  auto version = SemanticVersion::parse(config.identity.version);
  // PackageInfo holds the parsed version, so a version text that does not parse ends the build
  // here, with the parser's message prefixed.
  if (!version) return std::unexpected("invalid package version: " + version.error());
  PackageInfo package{.name = config.identity.product_name,
                      .version = std::move(*version),
                      .description = "Duskhaven desktop app",
                      .package_name = "varnholt-desktop",
                      .authors = "Quillmora"};

  auto grant = CapabilityGrant::compile(resolved_grant_json());
  if (!grant) return std::unexpected(grant.error());
  // The opener scope is compiled from the grant before the grant is moved into the checker below;
  // reversing these would read a moved-from grant.
  auto opener_scope = OpenerScope::compile(*grant);
  if (!opener_scope) return std::unexpected(opener_scope.error());
  auto checker = std::make_shared<const PermissionChecker>(std::move(*grant));
  auto bridge = std::make_shared<CommandBridge>(checker);
  // Registration copies values out of config and package, so it has to run before both are moved
  // into the context.
  register_app_commands(*bridge, config, package);

  auto assets = std::make_shared<const EmbeddedAssetStore>(
      std::move(table), ContentSecurityPolicy(config.app.security.csp, config.app.security.frozen_directives));

  return ApplicationContext{
      .config = std::move(config),
      .package_info = std::move(package),
      .default_window_icon = DEFAULT_WINDOW_ICON,
      .permission_checker = std::move(checker),
      .bridge = std::move(bridge),
      .opener_scope = std::make_shared<const OpenerScope>(std::move(*opener_scope)),
      .assets = std::move(assets),
  };
}

} // namespace duskhaven::context
