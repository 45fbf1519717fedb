#pragma once
// The page-to-native command bridge's native side: every invocation passes the access check, then
// goes to the command that a plug-in registered under its name.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/permission_checker.hpp"

namespace duskhaven::context {

using CommandHandler =
    std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json& args, const MatchingEntries& entries)>;

class CommandBridge {
 public:
  explicit CommandBridge(std::shared_ptr<const PermissionChecker> checker) : checker_(std::move(checker)) {}

  // Registration happens while the shell is built, before the first invocation.
  void register_command(std::string plugin, std::string command, CommandHandler handler);

  // `key` as invoked ("plugin:<plugin>|<command>"); `origin` is the invocation's Origin text.
  std::expected<nlohmann::json, std::string> invoke(std::string_view key, std::string_view window,
                                                    std::string_view webview, std::string_view origin,
                                                    const nlohmann::json& args) const;

  const PermissionChecker& checker() const { return *checker_; }

 private:
  std::shared_ptr<const PermissionChecker> checker_;
  std::map<std::pair<std::string, std::string>, CommandHandler> commands_;
};

} // namespace duskhaven::context
