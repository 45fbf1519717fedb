/*
 * Compiles the resolved grant JSON into a CapabilityGrant. Each command key's allowed and denied
 * entries are compiled one by one, and remote URL patterns go through one cache shared by both
 * lists. Numbered command scopes and per-plugin scopes are kept as raw JSON allow and deny lists.
 * The first compile error or JSON exception ends the whole compile with a message.
 */
#include "context/capability_grant.hpp"

namespace duskhaven::context {
namespace {

using nlohmann::json;

std::expected<std::vector<Glob>, std::string> compile_globs(const json& list) {
  std::vector<Glob> globs;
  // The first glob that fails to compile ends the list with its error; a non-string element
  // throws, and compile catches that.
  for (const auto& text : list) {
    auto glob = Glob::compile(text.get<std::string>());
    if (!glob) return std::unexpected(glob.error());
    globs.push_back(std::move(*glob));
  }
  return globs;
}

// Every entry of the grant names the same origin pattern: compile each text once and share it.
using PatternCache = std::map<std::string, GrantUrlPattern, std::less<>>;

std::expected<GrantEntry, std::string> compile_entry(const json& data, PatternCache& patterns) {
  GrantEntry entry;
  // A "remote" entry needs a "url" text, and "local" leaves remote empty. Any other context value
  // is an error that quotes it as JSON.
  if (data.at("context") == "remote") {
    const auto& text = data.at("url").get_ref<const std::string&>();
    // A cache hit copies the already compiled pattern, so a text repeated across entries or lists
    // is compiled only once.
    auto cached = patterns.find(text);
    if (cached == patterns.end()) {
      auto pattern = GrantUrlPattern::compile(text);
      if (!pattern) return std::unexpected(pattern.error());
      cached = patterns.emplace(text, std::move(*pattern)).first;
    }
    entry.remote = cached->second;
  } else if (data.at("context") != "local") {
    return std::unexpected("unknown entry context " + data.at("context").dump());
  }
  auto windows = compile_globs(data.value("windows", json::array()));
  if (!windows) return std::unexpected(windows.error());
  auto webviews = compile_globs(data.value("webviews", json::array()));
  if (!webviews) return std::unexpected(webviews.error());
  entry.windows = std::move(*windows);
  entry.webviews = std::move(*webviews);
  if (data.contains("scope")) entry.scope = data["scope"].get<std::uint64_t>();
  return entry;
}

using EntryMap = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

std::expected<EntryMap, std::string> compile_commands(const json& data, PatternCache& patterns) {
  EntryMap commands;
  for (const auto& [key, entries] : data.items()) {
    // The key is created even when its entry list is empty; an error is prefixed with the key,
    // giving "<key>: <error>".
    auto& list = commands[key];
    for (const auto& item : entries) {
      auto entry = compile_entry(item, patterns);
      if (!entry) return std::unexpected(key + ": " + entry.error());
      list.push_back(std::move(*entry));
    }
  }
  return commands;
}

GrantScope read_scope(const json& data) {
  return {data.value("allow", std::vector<json>{}), data.value("deny", std::vector<json>{})};
}

} // namespace

std::expected<CapabilityGrant, std::string> CapabilityGrant::compile(std::string_view resolved_json) {
  try {
    json data = json::parse(resolved_json);
    CapabilityGrant grant;
    grant.app_command_check = data.at("app_command_check").get<bool>();
    PatternCache patterns;
    auto allowed = compile_commands(data.at("allowed"), patterns);
    if (!allowed) return std::unexpected(allowed.error());
    auto denied = compile_commands(data.at("denied"), patterns);
    if (!denied) return std::unexpected(denied.error());
    grant.allowed = std::move(*allowed);
    grant.denied = std::move(*denied);
    // Scope ids are JSON object keys, so they arrive as text and are parsed with stoull; a
    // non-numeric id throws and is reported by the catch below.
    for (const auto& [id, scope] : data.at("command_scopes").items())
      grant.command_scopes[std::stoull(id)] = read_scope(scope);
    for (const auto& [plugin, scope] : data.at("plugin_scopes").items()) grant.plugin_scopes[plugin] = read_scope(scope);
    return grant;
  } catch (const std::exception& e) {
    return std::unexpected(std::string("invalid capability grant: ") + e.what());
  }
}

} // namespace duskhaven::context
