/*
 * Decides whether a command invocation is admitted by the capability grant, and returns the grant
 * entries that admitted it for later scope checks such as the opener's.
 */
#include "context/permission_checker.hpp"

#include <algorithm>

namespace duskhaven::context {
namespace {

bool context_matches(const GrantEntry& entry, const InvocationOrigin& origin) {
  // Local content matches only entries without a remote pattern. Remote pages need an entry with a
  // remote pattern and a parsed URL that the pattern matches.
  if (origin.local) return !entry.remote;
  return entry.remote && origin.url && entry.remote->matches(*origin.url);
}

bool label_matches(const GrantEntry& entry, std::string_view window, std::string_view webview) {
  auto matches = [](std::string_view label) { return [label](const Glob& g) { return g.matches(label); }; };
  return std::ranges::any_of(entry.webviews, matches(webview)) || std::ranges::any_of(entry.windows, matches(window));
}

} // namespace

std::expected<MatchingEntries, std::string> PermissionChecker::check(std::string_view key, std::string_view window,
                                                                     std::string_view webview,
                                                                     const InvocationOrigin& origin) const {
  if (key == CHANNEL_FETCH_COMMAND) return MatchingEntries{};
  // Commands without the "plugin:" prefix skip the grant when they come from local content, unless
  // app_command_check is set.
  if (!key.starts_with("plugin:") && origin.local && !grant_.app_command_check) return MatchingEntries{};

  auto refused = [&] { return std::unexpected("Command " + std::string(key) + " not allowed by ACL"); };
  // Denial is checked first, so a key that is both denied and allowed is refused.
  if (grant_.denied.contains(key)) return refused();
  auto allowed = grant_.allowed.find(key);
  if (allowed == grant_.allowed.end()) return refused();

  MatchingEntries matching;
  for (const auto& entry : allowed->second)
    if (context_matches(entry, origin) && label_matches(entry, window, webview)) matching.push_back(&entry);
  if (matching.empty()) return refused();
  return matching;
}

} // namespace duskhaven::context
