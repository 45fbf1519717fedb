/*
 * Connects the platform's command invocations to the context bridge and registers the opener's
 * open_url command. The dispatcher turns each invocation body into JSON and passes key, labels and
 * origin to the bridge for the access check and lookup. It writes the answer back as JSON text.
 * open_url checks its URL against the opener scope with the matching entries before handing it to
 * the opener plug-in.
 */
#include "shell/page_commands.hpp"

#include <optional>

namespace duskhaven::shell {

platform::CommandDispatcher command_dispatcher(const context::CommandBridge& bridge) {
  // The bridge is captured by reference and must outlive the returned dispatcher.
  return [&bridge](const platform::Invocation& invocation)
             -> std::expected<std::string, std::string> {
    // An empty body counts as an empty object. Parsing without exceptions yields a discarded value
    // on malformed JSON, which the next line turns into an error.
    auto arguments = nlohmann::json::parse(invocation.body.empty() ? "{}" : invocation.body,
                                           nullptr, false);
    if (arguments.is_discarded()) return std::unexpected(std::string("invalid JSON arguments"));
    auto answer = bridge.invoke(invocation.key, invocation.window_label, invocation.webview_label,
                                invocation.origin, arguments);
    if (!answer) return std::unexpected(answer.error());
    return answer->dump();
  };
}

void register_opener_commands(context::CommandBridge& bridge,
                              std::shared_ptr<const context::OpenerScope> scope,
                              const platform::UrlOpenerPlugin& opener) {
  bridge.register_command(
      "opener", "open_url",
      [scope = std::move(scope), &opener](const nlohmann::json& arguments,
                                          const context::MatchingEntries& entries)
          -> std::expected<nlohmann::json, std::string> {
        const auto url = arguments.find("url");
        if (url == arguments.end() || !url->is_string())
          return std::unexpected(std::string("invalid args `url` for command `open_url`"));
        // A null "with" counts as absent; any other non-string value is rejected.
        std::optional<std::string> with;
        if (const auto program = arguments.find("with");
            program != arguments.end() && !program->is_null()) {
          if (!program->is_string())
            return std::unexpected(std::string("invalid args `with` for command `open_url`"));
          with = program->get<std::string>();
        }
        const auto text = url->get<std::string>();
        // The scope check runs before the "with" rejection, so a disallowed URL reports the
        // scope's error even when a program was named.
        if (auto allowed = scope->check_open_url(text, with, entries); !allowed)
          return std::unexpected(allowed.error());
        // Only the default handler is available on this desktop.
        if (with) return std::unexpected("cannot open url " + text + " with " + *with);
        // The opener's error text is passed through unchanged.
        if (auto opened = opener.open_url(text); !opened) return std::unexpected(opened.error());
        return nullptr;
      });
}

} // namespace duskhaven::shell
