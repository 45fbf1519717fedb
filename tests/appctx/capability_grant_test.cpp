/*
 * Checks the capability grant at both ends. The declaration manifests in the source tree's
 * capabilities folder must resolve to exactly the embedded grant JSON, and that JSON must compile
 * into a CapabilityGrant with the expected keys, entries and opener scope. Two further tests show
 * that unresolvable permission references fail resolution, and that malformed entries or JSON fail
 * compilation.
 */
#include <gtest/gtest.h>

#include <duskhaven/build_constants.hpp>
#include <map>

#include "context/capability_grant.hpp"
#include "context/resolved_grant.hpp"
#include "grant_resolver.hpp"

namespace duskhaven::context {
namespace {

const std::filesystem::path capabilities_folder = std::filesystem::path(build::source_dir) / "capabilities";

// Compiles the embedded grant JSON, reporting a failure through the test's expectations.
CapabilityGrant compiled_grant() {
  auto grant = CapabilityGrant::compile(resolved_grant_json());
  EXPECT_TRUE(grant) << grant.error();
  return std::move(*grant);
}

TEST(CapabilityGrant, ManifestsHoldEveryCommandAndPermission) {
  auto declarations = tools::load_capability_declarations(capabilities_folder);
  ASSERT_TRUE(declarations) << declarations.error();
  std::size_t commands = 0;
  std::size_t permissions = 0;
  for (const auto& m : declarations->manifests) {
    commands += m.commands.size();
    permissions += m.permission_count();
  }
  // These totals change whenever a manifest gains or loses a command or permission.
  EXPECT_EQ(declarations->manifests.size(), 13u);
  EXPECT_EQ(commands, 185u);
  EXPECT_EQ(permissions, 371u);

  // The embedded grant is what the declarations resolve to.
  auto resolved = tools::resolve_grant(*declarations);
  ASSERT_TRUE(resolved) << resolved.error();
  // The resolver's output is compared as parsed JSON, so key order and formatting do not matter.
  EXPECT_EQ(*resolved, nlohmann::json::parse(resolved_grant_json()));
}

TEST(CapabilityGrant, ResolvesToTheDefaultSetsForWindowMain) {
  CapabilityGrant grant = compiled_grant();
  EXPECT_FALSE(grant.app_command_check);
  EXPECT_TRUE(grant.denied.empty());
  EXPECT_TRUE(grant.command_scopes.empty());
  ASSERT_EQ(grant.allowed.size(), 110u);

  std::map<std::string, std::size_t> per_plugin;
  for (const auto& [key, entries] : grant.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // The plugin name lies between the seven-character "plugin:" prefix and '|'; for example,
    // "plugin:opener|open_url" gives "opener".
    std::string plugin = key.substr(7, key.find('|') - 7);
    ++per_plugin[plugin];
    // local then remote, once per occurrence in the default sets; the notification set names its
    // permissions twice
    ASSERT_EQ(entries.size(), plugin == "notification" ? 4u : 2u) << key;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const GrantEntry& e = entries[i];
      // Entries alternate local and remote, so only the odd indexes carry the remote URL pattern.
      EXPECT_EQ(e.remote.has_value(), i % 2 == 1) << key;
      if (e.remote) {
        EXPECT_EQ(e.remote->text(), "http://127.0.0.1:43817/*");
      }
      ASSERT_EQ(e.windows.size(), 1u);
      EXPECT_EQ(e.windows[0].text(), "main");
      EXPECT_TRUE(e.webviews.empty());
      EXPECT_FALSE(e.scope);
    }
  }
  // The per-plugin counts add up to the 110 allowed keys: 8+4+5+22+16+2+8+1+12+4+28.
  const std::map<std::string, std::size_t> expected{{"app", 8},   {"event", 4},         {"image", 5},
                                                    {"menu", 22}, {"notification", 16}, {"opener", 2},
                                                    {"path", 8},  {"resources", 1},     {"tray", 12},
                                                    {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, expected);
  for (const char* key : {"plugin:app|shell_version", "plugin:notification|notify", "plugin:opener|open_url",
                          "plugin:opener|reveal_item_in_dir", "plugin:window|internal_toggle_maximize",
                          "plugin:webview|internal_toggle_devtools", "plugin:menu|set_as_windows_menu_for_nsapp"})
    EXPECT_TRUE(grant.allowed.contains(key)) << key;
  for (const char* key : {"plugin:window|set_title", "plugin:opener|open_path", "plugin:window-state|filename",
                          "plugin:app|app_hide", "plugin:webview|print"})
    EXPECT_FALSE(grant.allowed.contains(key)) << key;

  // Only the opener plugin has a scope. It allows mailto, tel, http and https URLs and denies
  // nothing.
  ASSERT_EQ(grant.plugin_scopes.size(), 1u);
  const GrantScope& opener = grant.plugin_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<nlohmann::json>{{{"url", "mailto:*"}},
                                                       {{"url", "tel:*"}},
                                                       {{"url", "http://*"}},
                                                       {{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
}

TEST(CapabilityGrant, UnknownPermissionsFailTheResolution) {
  tools::CapabilityDeclarations declarations;
  declarations.manifests.push_back({"core:app", "app", {"name"}, {"allow-name", "core:app:missing"}, {}});
  // None of these references resolves against this single manifest, so each one fails the whole
  // resolution.
  for (const char* ref : {"core:app:default", "core:app:allow-version", "nowhere:default", "core:app"}) {
    declarations.capabilities = {{{"windows", {"main"}}, {"permissions", {ref}}}};
    EXPECT_FALSE(tools::resolve_grant(declarations)) << ref;
  }
  // A deny reference resolves into the denied map and leaves allowed empty.
  declarations.capabilities = {{{"windows", {"main"}}, {"permissions", {"core:app:deny-name"}}}};
  auto resolved = tools::resolve_grant(declarations);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ((*resolved)["denied"].size(), 1u);
  EXPECT_TRUE((*resolved)["allowed"].empty());
}

TEST(CapabilityGrant, ABuildDefectIsAnError) {
  // Builds an otherwise valid grant whose allowed map holds the single key "plugin:a|b" with the
  // given entry.
  auto with_entry = [](const char* entry) {
    return std::string(R"({"app_command_check": false, "denied": {}, "command_scopes": {}, "plugin_scopes": {},)") +
           R"("allowed": {"plugin:a|b": [)" + entry + "]}}";
  };
  // An unclosed window glob, a URL that is not a pattern and an unknown context each fail. The
  // same frame with a valid entry compiles, and truncated JSON fails.
  for (const char* entry : {R"({"context": "local", "windows": ["[main"]})",
                            R"({"context": "remote", "url": "not a pattern", "windows": ["main"]})",
                            R"({"context": "elsewhere", "windows": ["main"]})"}) {
    EXPECT_FALSE(CapabilityGrant::compile(with_entry(entry))) << entry;
  }
  EXPECT_TRUE(CapabilityGrant::compile(with_entry(R"({"context": "local", "windows": ["main"]})")));
  EXPECT_FALSE(CapabilityGrant::compile("{"));
}

} // namespace
} // namespace duskhaven::context
