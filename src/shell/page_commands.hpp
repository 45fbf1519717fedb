#pragma once
// The page's commands: from the platform's bridge into the context's access check and registry.
#include "context/command_bridge.hpp"
#include "context/opener_scope.hpp"
#include "platform/command_bridge.hpp"
#include "platform/url_opener_plugin.hpp"

namespace duskhaven::shell {

// Decodes the JSON arguments, invokes through the access check, answers JSON text.
platform::CommandDispatcher command_dispatcher(const context::CommandBridge& bridge);

// "plugin:opener|open_url": arguments "url" and optionally "with"; checked against the opener's
// scope, then handed to the default handler. Answers null.
void register_opener_commands(context::CommandBridge& bridge,
                              std::shared_ptr<const context::OpenerScope> scope,
                              const platform::UrlOpenerPlugin& opener);

} // namespace duskhaven::shell
