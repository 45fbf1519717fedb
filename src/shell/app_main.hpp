#pragma once
// The program's entry: builds the application with its plug-ins and runs the event loop.
#include <expected>
#include <filesystem>
#include <string>

#include "context/application_context.hpp"
#include "platform/shell_handle.hpp"

namespace duskhaven::shell {

// Never returns: the process ends with the event loop's exit code, or 101 on a start-up failure.
// `built_program`: where the build wrote the program, to tell a run from the build tree.
[[noreturn]] void app_main(const context::EmbeddedAssetTable& table,
                           const std::filesystem::path& built_program);

// Body of the context thread.
std::expected<context::ApplicationContext, std::string> context_thread_body(
    const context::EmbeddedAssetTable& table);

// The run-event callback: it ignores every event and never prevents an exit.
void on_run_event(platform::ShellHandle& shell, platform::RunEvent event);

} // namespace duskhaven::shell
