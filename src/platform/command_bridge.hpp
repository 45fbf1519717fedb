#pragma once
// The page-to-native command bridge: pages POST to ipc://localhost/<command key> with a JSON
// body; the native side answers JSON. The page reaches it through one global object.
#include <expected>
#include <functional>
#include <string>

namespace duskhaven::platform {

// The window property under which pages find the bridge's `invoke(key, args, options)`.
inline constexpr char COMMAND_BRIDGE_GLOBAL[] = "__DUSKHAVEN_BRIDGE__";
inline constexpr char COMMAND_BRIDGE_SCHEME[] = "ipc";

struct Invocation {
  std::string key;            // percent-decoded, e.g. "plugin:notification|notify"
  std::string window_label;
  std::string webview_label;
  std::string origin;         // the page's Origin header; empty when absent
  std::string body;           // JSON text of the arguments
};

// Answers the command's result as JSON text, or its error text.
using CommandDispatcher = std::function<std::expected<std::string, std::string>(const Invocation&)>;

// Runs first in every document: publishes the bridge object under COMMAND_BRIDGE_GLOBAL.
const std::string& command_bridge_script();

} // namespace duskhaven::platform
