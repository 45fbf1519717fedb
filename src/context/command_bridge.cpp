/*
 * Dispatches page invocations to handlers registered per plug-in and command name. Every call goes
 * through the shared permission checker before the key is even parsed, and the handler receives
 * the grant entries that matched.
 */
#include "context/command_bridge.hpp"

namespace duskhaven::context {

void CommandBridge::register_command(std::string plugin, std::string command, CommandHandler handler) {
  // Registering the same plug-in and command pair again replaces the earlier handler.
  commands_.insert_or_assign({std::move(plugin), std::move(command)}, std::move(handler));
}

std::expected<nlohmann::json, std::string> CommandBridge::invoke(std::string_view key, std::string_view window,
                                                                 std::string_view webview, std::string_view origin,
                                                                 const nlohmann::json& args) const {
  auto entries = checker_->check(key, window, webview, InvocationOrigin::classify(origin));
  if (!entries) return std::unexpected(entries.error());

  constexpr std::string_view prefix = "plugin:";
  // The program defines no application-level commands of its own.
  if (!key.starts_with(prefix)) return std::unexpected("Command " + std::string(key) + " not found");
  // Example: "plugin:fs|read" gives plug-in "fs" and command "read"; "plugin:fs" with no bar gives
  // an empty command.
  std::string_view rest = key.substr(prefix.size());
  auto bar = rest.find('|');
  std::string_view plugin = rest.substr(0, bar);
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  auto handler = commands_.find(std::pair{std::string(plugin), std::string(command)});
  if (handler == commands_.end()) return std::unexpected("Command " + std::string(command) + " not found");
  return handler->second(args, *entries);
}

} // namespace duskhaven::context
