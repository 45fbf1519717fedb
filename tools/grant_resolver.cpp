/*
 * Turns capability and manifest JSON files into the grant document. load_capability_declarations
 * reads both folders in sorted path order. resolve_grant builds a Resolver, which indexes each
 * manifest's generated and extra permissions under "<manifest>:<name>". Resolver::resolve then
 * walks each capability's references in order, expanding "<manifest>:default" sets recursively.
 * Each grant appends entries to the allowed and denied maps and adds a command scope or merges
 * into plug-in scopes. The first failing reference ends resolution with its message.
 */
#include "grant_resolver.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>

namespace duskhaven::tools {
namespace {

using nlohmann::json;

// Parsing runs without exceptions, so malformed text comes back as a discarded value; top-level
// arrays and scalars are refused too.
std::expected<json, std::string> read_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::unexpected("cannot read " + file.string());
  json value = json::parse(in, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::unexpected("invalid JSON object in " + file.string());
  return value;
}

std::vector<std::filesystem::path> json_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    if (item.is_regular_file() && item.path().extension() == ".json") files.push_back(item.path());
  // Sorting fixes the read order, which sets the capability order and so the numbering of command
  // scopes.
  std::ranges::sort(files);
  return files;
}

// Underscores become hyphens, so "allow-" and "set_title" give "allow-set-title".
std::string permission_name(std::string_view prefix, const std::string& command) {
  std::string name(prefix);
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

struct Permission {
  const PermissionManifest* manifest;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  std::optional<json> scope;
};

class Resolver {
 public:
  // Pointers refer into d.manifests, so the declarations must outlive the Resolver, as they do in
  // resolve_grant. Later insertions overwrite earlier ones, so an extra permission named like a
  // generated one replaces it.
  explicit Resolver(const CapabilityDeclarations& d) {
    for (const auto& m : d.manifests) {
      manifests_[m.identifier] = &m;
      for (const auto& c : m.commands) {
        permissions_[m.identifier + ":" + permission_name("allow-", c)] = {&m, {c}, {}, {}};
        permissions_[m.identifier + ":" + permission_name("deny-", c)] = {&m, {}, {c}, {}};
      }
      for (const auto& p : m.extra_permissions) {
        // An extra permission without "identifier" is stored under "<manifest>:".
        Permission extra{&m, p.value("allow", std::vector<std::string>{}),
                         p.value("deny", std::vector<std::string>{}), {}};
        if (p.contains("scope")) extra.scope = p["scope"];
        permissions_[m.identifier + ":" + p.value("identifier", std::string{})] = std::move(extra);
      }
    }
  }

  // The output maps start as empty JSON objects, so nothing granted still serialises as {} rather
  // than null.
  std::expected<json, std::string> resolve(const std::vector<json>& capabilities) {
    for (const auto& capability : capabilities) {
      for (const auto& ref : capability.value("permissions", std::vector<std::string>{}))
        if (auto done = grant(ref, capability, 0); !done) return std::unexpected(done.error());
    }
    return json{{"app_command_check", false}, {"allowed", allowed_}, {"denied", denied_},
                {"command_scopes", command_scopes_}, {"plugin_scopes", plugin_scopes_}};
  }

 private:
  // A set's reference is "<manifest>:<name>" or, inside the manifest, the bare name.
  std::string qualify(const PermissionManifest& m, const std::string& ref) const {
    // Splitting at the last colon lets identifiers contain colons. In manifest "core:window",
    // "allow-close" becomes "core:window:allow-close", while "notification:default" is kept if
    // "notification" is a known manifest.
    auto colon = ref.rfind(':');
    if (colon != std::string::npos && manifests_.contains(ref.substr(0, colon))) return ref;
    return m.identifier + ":" + ref;
  }

  std::expected<void, std::string> grant(const std::string& ref, const json& capability, int depth) {
    // Depths 0 to 8 pass and depth 9 fails, which also stops default sets that include each other.
    if (depth > 8) return std::unexpected("permission sets nest too deep at " + ref);
    auto colon = ref.rfind(':');
    // Each entry of the default set is qualified against that set's own manifest before it is
    // granted.
    if (colon != std::string::npos && ref.substr(colon + 1) == "default") {
      auto m = manifests_.find(ref.substr(0, colon));
      if (m == manifests_.end()) return std::unexpected("unknown permission set " + ref);
      for (const auto& inner : m->second->default_set)
        if (auto done = grant(qualify(*m->second, inner), capability, depth + 1); !done) return done;
      return {};
    }
    auto p = permissions_.find(ref);
    if (p == permissions_.end()) return std::unexpected("unknown permission " + ref);
    const Permission& permission = p->second;
    const std::string& plugin = permission.manifest->plugin;
    // Command keys are built from the plug-in name, so a permission whose manifest has none cannot
    // be granted.
    if (plugin.empty()) return std::unexpected("permission " + ref + " names no plug-in");

    std::optional<std::uint64_t> scope;
    if (permission.scope) {
      if (permission.allow.empty() && permission.deny.empty()) {
        // A scope without commands applies to the whole plug-in.
        json& target = plugin_scopes_[plugin];
        // Plug-in scope lists accumulate over every grant for that plug-in, in grant order.
        for (const char* list : {"allow", "deny"}) {
          if (!target.contains(list)) target[list] = json::array();
          for (const auto& value : permission.scope->value(list, json::array())) target[list].push_back(value);
        }
      } else {
        // The id is the number of command scopes so far, giving 0, 1, 2 in grant order. Every
        // grant gets a fresh id, even a repeated one.
        scope = command_scopes_.size();
        command_scopes_[std::to_string(*scope)] = {{"allow", permission.scope->value("allow", json::array())},
                                                   {"deny", permission.scope->value("deny", json::array())}};
      }
    }
    // Keys look like "plugin:notification|notify". Entries append, so a command granted by several
    // capabilities collects all their entries.
    for (const auto& command : permission.allow) add_entries(allowed_["plugin:" + plugin + "|" + command], capability, scope);
    for (const auto& command : permission.deny) add_entries(denied_["plugin:" + plugin + "|" + command], capability, scope);
    return {};
  }

  // The capability's contexts in order: local content first, then each remote URL pattern.
  static void add_entries(json& list, const json& capability, std::optional<std::uint64_t> scope) {
    json base{{"windows", capability.value("windows", json::array())},
              {"webviews", capability.value("webviews", json::array())}};
    if (scope) base["scope"] = *scope;
    // "local" defaults to true. A capability with two remote URLs and no "local" key yields three
    // entries.
    if (capability.value("local", true)) {
      json entry = base;
      entry["context"] = "local";
      list.push_back(std::move(entry));
    }
    if (capability.contains("remote")) {
      for (const auto& url : capability["remote"].value("urls", json::array())) {
        json entry = base;
        entry["context"] = "remote";
        entry["url"] = url;
        list.push_back(std::move(entry));
      }
    }
  }

  std::map<std::string, const PermissionManifest*> manifests_;
  std::map<std::string, Permission> permissions_;
  json allowed_ = json::object();
  json denied_ = json::object();
  json command_scopes_ = json::object();
  json plugin_scopes_ = json::object();
};

} // namespace

std::expected<CapabilityDeclarations, std::string> load_capability_declarations(
    const std::filesystem::path& folder) {
  CapabilityDeclarations d;
  std::error_code ec;
  // The error_code overload reports a missing or unreadable folder as an error instead of
  // throwing.
  if (!std::filesystem::is_directory(folder / "manifests", ec))
    return std::unexpected("no manifests folder in " + folder.string());
  for (const auto& file : json_files(folder / "manifests")) {
    auto m = read_json(file);
    if (!m) return std::unexpected(m.error());
    try {
      // at() throws on a missing "identifier", and value() throws on a present key of the wrong
      // type; both are reported with the file path.
      d.manifests.push_back({m->at("identifier").get<std::string>(), m->value("plugin", std::string{}),
                             m->value("commands", std::vector<std::string>{}),
                             m->value("default", std::vector<std::string>{}),
                             m->value("permissions", std::vector<json>{})});
    } catch (const json::exception& e) {
      return std::unexpected(file.string() + ": " + e.what());
    }
  }
  // Only regular .json files directly in the folder count, so the manifests subfolder is skipped.
  for (const auto& file : json_files(folder)) {
    auto c = read_json(file);
    if (!c) return std::unexpected(c.error());
    d.capabilities.push_back(std::move(*c));
  }
  return d;
}

std::expected<json, std::string> resolve_grant(const CapabilityDeclarations& declarations) {
  try {
    // Wrongly typed fields make the json accessors throw during resolution; that exception becomes
    // the error message here.
    return Resolver(declarations).resolve(declarations.capabilities);
  } catch (const json::exception& e) {
    return std::unexpected(std::string("invalid capability declarations: ") + e.what());
  }
}

} // namespace duskhaven::tools
