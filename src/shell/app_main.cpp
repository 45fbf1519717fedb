/*
 * Starts the program. Plug-ins are registered first, then a setup step is installed that reads the
 * application context by reference, and only then is the context built on its own thread. Commands
 * are registered from that context, the GTK backend is built from its identity and icon, and the
 * process exits with the run loop's code. The setup step dereferences the optional that is filled
 * in after it is installed.
 */
#include "shell/app_main.hpp"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <optional>

#include "gateway/gateway.hpp"
#include "gateway/http/error_text.hpp"
#include "gateway/server/runtime.hpp"
#include "platform/application.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "platform/gtk/libnotify_notifier.hpp"
#include "platform/notification_plugin.hpp"
#include "platform/url_opener_plugin.hpp"
#include "platform/window_state_plugin.hpp"
#include "shell/fatal.hpp"
#include "shell/notification_commands.hpp"
#include "shell/page_commands.hpp"
#include "shell/setup_app.hpp"
#include "shell/tray_icon.hpp"

namespace duskhaven::shell {

namespace {

constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;
constexpr char CONTEXT_THREAD_NAME[] = "app-context";

// result stays empty until the context thread fills it in, with either a context or an error
// message.
struct ContextJob {
  const context::EmbeddedAssetTable& table;
  std::optional<std::expected<context::ApplicationContext, std::string>> result;
};

void* context_thread_main(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  // Exceptions are turned into an error value so that they do not escape the thread's start
  // function.
  try {
    job->result.emplace(context_thread_body(job->table));
  } catch (const std::exception& error) {
    job->result.emplace(std::unexpected(std::string(error.what())));
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack; the main thread waits.
context::ApplicationContext build_context_on_thread(const context::EmbeddedAssetTable& table) {
  ContextJob job{table, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK);
  pthread_t thread;
  // If setting the stack size fails, the thread is not created and that error is reported instead.
  if (error == 0) error = pthread_create(&thread, &attributes, context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) fatal("unable to create thread with 8MiB stack",
                        gateway::error_text({error, boost::system::system_category()}));
  pthread_setname_np(thread, CONTEXT_THREAD_NAME);
  // Joining before reading job is needed because the thread writes into this stack frame.
  pthread_join(thread, nullptr);
  if (!job.result->has_value())
    fatal("the generated application context failed during creation", job.result->error());
  return std::move(**job.result);
}

// One process-wide runtime, made on first use and never stopped.
gateway::Runtime& shared_runtime() {
  // The runtime is allocated once and never deleted, so no destructor of it runs at process exit.
  static auto* runtime = new gateway::Runtime();
  return *runtime;
}

platform::Image default_window_icon(const context::ApplicationContext& app_context) {
  // The icon is square, DEFAULT_WINDOW_ICON_SIZE on each side, with the context's RGBA bytes
  // copied in.
  return {.width = static_cast<int>(context::DEFAULT_WINDOW_ICON_SIZE),
          .height = static_cast<int>(context::DEFAULT_WINDOW_ICON_SIZE),
          .rgba = {app_context.default_window_icon.begin(), app_context.default_window_icon.end()}};
}

} // namespace

std::expected<context::ApplicationContext, std::string> context_thread_body(
    const context::EmbeddedAssetTable& table) {
  return context::build_application_context(table);
}

void on_run_event(platform::ShellHandle&, platform::RunEvent) {}

void app_main(const context::EmbeddedAssetTable& table,
              const std::filesystem::path& built_program) {
  platform::Builder builder;
  auto opener = std::make_unique<platform::UrlOpenerPlugin>(true);
  // The reference is taken before the unique_ptr moves into the builder, which leaves the pointer
  // empty.
  const platform::UrlOpenerPlugin& url_opener = *opener;
  builder.plugin(std::move(opener));
  auto notification = std::make_unique<platform::NotificationPlugin>(
      std::make_unique<platform::gtk::LibnotifyNotifier>());
  const platform::NotificationPlugin& notifications = *notification;
  builder.plugin(std::move(notification));
  // Default settings: all six state kinds, stored in ".window-state.json".
  builder.plugin(std::make_unique<platform::WindowStatePlugin>());

  // The context is made after the setup step is installed and before the step runs.
  std::optional<context::ApplicationContext> application_context;
  builder.setup([&application_context](platform::ShellHandle& shell) {
    // The assets pointer is copied into the gateway starter so that it owns a share of the asset
    // store.
    std::shared_ptr<const context::AssetStore> assets = application_context->assets;
    return setup_app(shell, {.start_gateway =
                                 [assets]() -> std::expected<std::string, std::string> {
                                   auto started = gateway::start_gateway(shared_runtime(), assets);
                                   // Only the error's message text is passed on to setup_app.
                                   if (!started) return std::unexpected(started.error().message);
                                   return *started;
                                 },
                             .tray_png = tray_icon_png()});
  });

  application_context.emplace(build_context_on_thread(table));
  register_opener_commands(*application_context->bridge, application_context->opener_scope,
                           url_opener);
  register_notification_commands(*application_context->bridge, notifications,
                                 application_context->config.identity.identifier);
  builder.commands(command_dispatcher(*application_context->bridge));

  auto app = std::move(builder).build([&] {
    return platform::gtk::make_gtk_backend({
        .product_name = application_context->config.identity.product_name,
        .identifier = application_context->config.identity.identifier,
        .default_window_icon = default_window_icon(*application_context),
        .built_program = built_program,
    });
  });
  if (!app) fatal("error while building Duskhaven", app.error());
  // The exit code of run is passed straight to the process exit.
  std::exit((*app)->run(on_run_event));
}

} // namespace duskhaven::shell
