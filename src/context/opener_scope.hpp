#pragma once
// The URL opener's scope check for open_url: the deny and allow values of the matching entries'
// command scopes, then those of the "opener" plug-in scope, compiled once from the grant.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "context/capability_grant.hpp"
#include "context/permission_checker.hpp"

namespace duskhaven::context {

class OpenerScope {
 public:
  static std::expected<OpenerScope, std::string> compile(const CapabilityGrant& grant);

  // Refusal: "Not allowed to open url " + url, followed by " with " + program when one is named.
  std::expected<void, std::string> check_open_url(std::string_view url, std::optional<std::string_view> with,
                                                  const MatchingEntries& entries) const;

 private:
  struct AnyProgram {};
  // Which program a rule admits: none (no "app" setting, or false), any (true), or one by name.
  using AppRule = std::variant<std::monostate, AnyProgram, std::string>;

  struct Rule {
    std::optional<Glob> url;  // a value without "url" never matches
    AppRule app;
    bool matches(std::string_view url, std::optional<std::string_view> with) const;
  };
  struct Rules {
    std::vector<Rule> allow;
    std::vector<Rule> deny;
  };

  static std::expected<Rules, std::string> compile_scope(const GrantScope& scope);

  std::map<std::uint64_t, Rules> command_scopes_;
  Rules plugin_scope_;
};

} // namespace duskhaven::context
