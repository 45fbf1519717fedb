/*
 * Registers three notification commands on the command bridge. The two permission queries answer
 * fixed values. "notify" validates the "options" object, resolves the toast identity for the
 * running program, and passes a summary, body and identity to the plug-in. The plug-in is captured
 * by reference, so it must outlive the bridge's registrations. The identifier is moved into the
 * "notify" handler.
 */
#include "shell/notification_commands.hpp"

#include "shell/notification_identity.hpp"

namespace duskhaven::shell {

namespace {

// Every argument error shares this prefix, naming the argument and the command, e.g. "invalid args
// `options` for command `notify`: expected an object".
std::unexpected<std::string> invalid_options(std::string_view why) {
  return std::unexpected("invalid args `options` for command `notify`: " + std::string(why));
}

} // namespace

void register_notification_commands(context::CommandBridge& bridge,
                                     const platform::NotificationPlugin& notifications,
                                     std::string identifier) {
  bridge.register_command("notification", "is_permission_granted",
                          [](const nlohmann::json&, const context::MatchingEntries&)
                              -> std::expected<nlohmann::json, std::string> { return true; });
  bridge.register_command("notification", "request_permission",
                          [](const nlohmann::json&, const context::MatchingEntries&)
                              -> std::expected<nlohmann::json, std::string> { return "granted"; });
  bridge.register_command(
      "notification", "notify",
      [&notifications, identifier = std::move(identifier)](
          const nlohmann::json& arguments,
          const context::MatchingEntries&) -> std::expected<nlohmann::json, std::string> {
        const auto options = arguments.find("options");
        if (options == arguments.end() || !options->is_object())
          return invalid_options("expected an object");
        const auto title = options->find("title");
        if (title == options->end() || !title->is_string())
          return invalid_options("`title` must be text");
        const auto body = options->find("body");
        // A missing or null body is accepted and sent as empty text; any other non-string value is
        // rejected.
        if (body != options->end() && !body->is_null() && !body->is_string())
          return invalid_options("`body` must be text");

        // Resolved on every call, not at registration. A failure to locate the executable becomes
        // the command's error, and no toast is sent.
        auto identity = running_toast_identity(identifier);
        if (!identity) return std::unexpected(identity.error());
        notifications.notify({.summary = title->get<std::string>(),
                              .body = body == options->end() || body->is_null()
                                          ? std::string()
                                          : body->get<std::string>(),
                              .app_identity = std::move(*identity)});
        // JSON null is the answer once the toast is handed to the plug-in.
        return nullptr;
      });
}

} // namespace duskhaven::shell
