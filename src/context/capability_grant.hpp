#pragma once
// Which page-to-native commands are allowed, for which window and which origin. Built once from
// the resolved declarations; globs and URL patterns are compiled then, never per check.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/glob.hpp"
#include "context/grant_url_pattern.hpp"

namespace duskhaven::context {

struct GrantEntry {
  std::optional<GrantUrlPattern> remote;  // absent: the entry is for local content
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  std::optional<std::uint64_t> scope;     // into CapabilityGrant::command_scopes
};

struct GrantScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct CapabilityGrant {
  bool app_command_check = false;  // whether application-level commands from local content are checked
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::uint64_t, GrantScope> command_scopes;
  std::map<std::string, GrantScope, std::less<>> plugin_scopes;

  // Compiles the resolved grant (grant_resolver.hpp's JSON form); fails on a glob or URL pattern
  // that does not compile or on malformed data.
  static std::expected<CapabilityGrant, std::string> compile(std::string_view resolved_json);
};

} // namespace duskhaven::context
