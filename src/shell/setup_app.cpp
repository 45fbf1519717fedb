#include "shell/setup_app.hpp"

#include "platform/image.hpp"
#include "shell/fatal.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_scripts.hpp"
#include "shell/tray_handlers.hpp"

namespace duskhaven::shell {

std::expected<void, std::string> setup_app(platform::ShellHandle& shell,
                                           const SetupInputs& inputs) {
  // The main thread waits here; nothing is on the screen if the port is taken.
  auto base_url = inputs.start_gateway();
  if (!base_url) return std::unexpected(base_url.error());

  auto parsed = url::parse(*base_url);
  if (!parsed) fatal("invalid desktop gateway URL", parsed.error().message);

  platform::WindowDescription description{
      .label = MAIN_WINDOW_LABEL,
      .url = std::move(*parsed),
      .title = MAIN_WINDOW_TITLE,
      .inner_size = MAIN_WINDOW_SIZE,
      .min_inner_size = MAIN_WINDOW_MIN_SIZE,
      // The window's own scripts, in the order they run.
      .document_start_scripts = {std::string(LAZY_IMAGE_FIX_SCRIPT),
                                 std::string(NOTIFICATION_SHIM_SCRIPT)},
      .navigation_handler = [&shell](const url::Url& url) { return navigation_policy(shell, url); },
      .handler_cancels = is_external_url,
      .undisplayable_handler = [&shell](const url::Url& url) { open_outside(shell, url); },
  };
  auto window = shell.create_window(std::move(description));
  if (!window) return std::unexpected(window.error());
  // A weak handle: the window owns its handlers, and must not keep itself alive through them.
  (*window)->on_window_event(
      [&shell, weak = std::weak_ptr<platform::Window>(*window)](const auto& event) {
        if (auto window = weak.lock()) handle_main_window_event(shell, *window, event);
      });

  auto image = platform::decode_png(inputs.tray_png);
  if (!image) return std::unexpected(image.error());
  return shell.create_tray_icon({
      .id = TRAY_ICON_ID,
      .image = std::move(*image),
      .tooltip = TRAY_TOOLTIP,
      .menu = {TrayMenu.begin(), TrayMenu.end()},
      .menu_on_left_click = false,
      .menu_handler = handle_tray_menu_event,
      .icon_handler = handle_tray_icon_event,
      .host_handler = handle_tray_host_change,
  });
}

} // namespace duskhaven::shell
