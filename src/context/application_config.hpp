#pragma once
// The application's compiled settings and package information.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/content_security_policy.hpp"
#include "context/semantic_version.hpp"

namespace duskhaven::context {

struct Identity {
  std::string product_name;
  std::string version;     // the text; PackageInfo holds it parsed
  std::string identifier;  // names the per-user folders and the notification identity
};

struct SecuritySettings {
  CspDirectives csp;
  std::vector<std::string> frozen_directives;  // left as configured when pages are served
  bool freeze_prototype = false;
  bool local_file_protocol = false;
};

// No windows and no tray icon: the setup step creates both in code.
struct AppSettings {
  bool global_plugin_scripts = false;  // no global namespace object of the plug-ins in the page
  SecuritySettings security;
};

struct BuildSettings {
  std::string frontend_dist;         // relative to the shell project's folder; embedded, not read
  std::optional<std::string> dev_url;
};

struct BundleSettings {
  std::vector<std::string> icons;  // relative to the shell project's folder
};

struct AppConfig {
  Identity identity;
  AppSettings app;
  BuildSettings build;
  BundleSettings bundle;
  std::map<std::string, nlohmann::json> plugins;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string description;
  std::string package_name;
  std::string authors;
};

} // namespace duskhaven::context
