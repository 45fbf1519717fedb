#pragma once
// The command bridge's access check over the capability grant.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "context/capability_grant.hpp"
#include "context/invocation_origin.hpp"

namespace duskhaven::context {

// The grant entries that admitted an invocation; they travel with it to the command.
using MatchingEntries = std::vector<const GrantEntry*>;

// The bridge's internal command for fetching channel data; it is never checked.
inline constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__channel__|fetch";

class PermissionChecker {
 public:
  explicit PermissionChecker(CapabilityGrant grant) : grant_(std::move(grant)) {}

  // Refusal text: "Command " + key + " not allowed by ACL". Unchecked commands proceed with no entries.
  std::expected<MatchingEntries, std::string> check(std::string_view key, std::string_view window,
                                                    std::string_view webview,
                                                    const InvocationOrigin& origin) const;

  const CapabilityGrant& grant() const { return grant_; }

 private:
  CapabilityGrant grant_;
};

} // namespace duskhaven::context
