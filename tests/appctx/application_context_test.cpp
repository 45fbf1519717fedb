/*
 * Builds the application context with an empty asset table and checks its compiled identity,
 * package information, security and build settings, bundle icons and default window icon.
 */
#include <gtest/gtest.h>

#include <duskhaven/build_constants.hpp>
#include <filesystem>

#include "context/application_context.hpp"

namespace duskhaven::context {
namespace {

TEST(ApplicationContext, HoldsTheCompiledIdentityAndSettings) {
  auto built = build_application_context(EmbeddedAssetTable{});
  ASSERT_TRUE(built) << built.error();
  const ApplicationContext& c = *built;

  EXPECT_EQ(c.config.identity.product_name, "Duskhaven");
  EXPECT_EQ(c.config.identity.identifier, "com.quillmora.varnholt");
  EXPECT_EQ(c.package_info.name, "Duskhaven");
  EXPECT_EQ(c.package_info.version, (SemanticVersion{0, 4, 0, "", ""}));
  EXPECT_EQ(c.package_info.version.text(), "0.4.0");
  EXPECT_EQ(c.package_info.description, "Duskhaven desktop app");
  EXPECT_EQ(c.package_info.package_name, "varnholt-desktop");

  EXPECT_FALSE(c.config.app.security.freeze_prototype);
  EXPECT_FALSE(c.config.app.security.local_file_protocol);
  EXPECT_EQ(c.config.app.security.frozen_directives, std::vector<std::string>{"style-src"});
  EXPECT_EQ(c.config.build.frontend_dist, "../../Varnholt.Web/dist/varnholt-web/browser");
  EXPECT_FALSE(c.config.build.dev_url);

  // Every bundle icon exists in the source tree.
  ASSERT_EQ(c.config.bundle.icons.size(), 6u);
  // Icon paths are relative to the source directory named by the build constants, so the test
  // fails if a listed icon file is moved.
  for (const auto& icon : c.config.bundle.icons)
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(build::source_dir) / icon)) << icon;

  EXPECT_EQ(c.default_window_icon.size(), 4096u);
  // Equal data pointers show that the context refers to DEFAULT_WINDOW_ICON itself rather than to
  // a copy.
  EXPECT_EQ(c.default_window_icon.data(), DEFAULT_WINDOW_ICON.data());
  ASSERT_TRUE(c.assets);
  // With an empty asset table even "/index.html" is not found, so the context serves no frontend
  // files.
  EXPECT_FALSE(c.assets->fetch("/index.html"));
}

} // namespace
} // namespace duskhaven::context
