/*
 * Turns the grant's opener scope values into allow and deny rules once, then decides whether
 * open_url may open a URL, with or without a named program. Command scopes are kept by id and
 * picked on each call through the grant entries that admitted the invocation. The "opener" plug-in
 * scope always joins them.
 */
#include "context/opener_scope.hpp"

#include <algorithm>

namespace duskhaven::context {

bool OpenerScope::Rule::matches(std::string_view text, std::optional<std::string_view> with) const {
  // A rule first needs a URL glob that matches. Its app setting then decides: any program, exactly
  // the named one, or none at all, so a rule without "app" refuses any call that names a program.
  if (!url || !url->matches(text)) return false;
  if (std::holds_alternative<AnyProgram>(app)) return true;
  if (const auto* program = std::get_if<std::string>(&app)) return with == *program;
  return !with;
}

std::expected<OpenerScope::Rules, std::string> OpenerScope::compile_scope(const GrantScope& scope) {
  auto compile_list = [](const std::vector<nlohmann::json>& values) -> std::expected<std::vector<Rule>, std::string> {
    std::vector<Rule> rules;
    for (const auto& value : values) {
      Rule rule;
      // Values that are not objects, or objects without "url", still become rules, and those rules
      // never match.
      if (value.is_object() && value.contains("url")) {
        if (!value["url"].is_string()) return std::unexpected("opener scope url is not a text: " + value.dump());
        auto glob = Glob::compile(value["url"].get<std::string>());
        if (!glob) return std::unexpected(glob.error());
        rule.url = std::move(*glob);
      }
      // "app": false yields the monostate, the same as having no app setting.
      if (value.is_object() && value.contains("app")) {
        const auto& app = value["app"];
        if (app.is_string()) rule.app = app.get<std::string>();
        else if (app.is_boolean()) rule.app = app.get<bool>() ? AppRule{AnyProgram{}} : AppRule{};
        else return std::unexpected("opener scope app is neither text nor boolean: " + value.dump());
      }
      rules.push_back(std::move(rule));
    }
    return rules;
  };
  auto allow = compile_list(scope.allow);
  if (!allow) return std::unexpected(allow.error());
  auto deny = compile_list(scope.deny);
  if (!deny) return std::unexpected(deny.error());
  return Rules{std::move(*allow), std::move(*deny)};
}

std::expected<OpenerScope, std::string> OpenerScope::compile(const CapabilityGrant& grant) {
  OpenerScope scope;
  for (const auto& [id, values] : grant.command_scopes) {
    auto rules = compile_scope(values);
    if (!rules) return std::unexpected(rules.error());
    scope.command_scopes_[id] = std::move(*rules);
  }
  if (auto plugin = grant.plugin_scopes.find("opener"); plugin != grant.plugin_scopes.end()) {
    auto rules = compile_scope(plugin->second);
    if (!rules) return std::unexpected(rules.error());
    scope.plugin_scope_ = std::move(*rules);
  }
  return scope;
}

std::expected<void, std::string> OpenerScope::check_open_url(std::string_view url, std::optional<std::string_view> with,
                                                             const MatchingEntries& entries) const {
  std::vector<const Rules*> scopes;
  for (const GrantEntry* entry : entries)
    if (entry->scope)
      if (auto found = command_scopes_.find(*entry->scope); found != command_scopes_.end()) scopes.push_back(&found->second);
  // The plug-in scope is added even when the grant has none; it is then empty and contributes
  // nothing.
  scopes.push_back(&plugin_scope_);

  auto any_match = [&](auto member) {
    return std::ranges::any_of(scopes, [&](const Rules* rules) {
      return std::ranges::any_of(rules->*member, [&](const Rule& rule) { return rule.matches(url, with); });
    });
  };
  // A deny in any collected scope overrides an allow in any other. A URL admitted by the plug-in
  // allow list but caught by a command scope's deny list is refused.
  if (!any_match(&Rules::deny) && any_match(&Rules::allow)) return {};
  std::string refusal = "Not allowed to open url " + std::string(url);
  if (with) refusal += " with " + std::string(*with);
  return std::unexpected(refusal);
}

} // namespace duskhaven::context
