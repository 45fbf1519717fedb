#pragma once
// Refreshing records from live windows, and writing them all at the run loop's exit.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/shell_handle.hpp"
#include "platform/window.hpp"
#include "platform/window_state/window_state_store.hpp"

namespace duskhaven::platform::window_state {

// Stores a window query's answer in `field`, or hands its error on.
template <class Field>
std::expected<void, std::string> take(const std::expected<Field, std::string>& answer, Field& field) {
  if (!answer) return std::unexpected(answer.error());
  field = *answer;
  return {};
}

// Size and position are kept while the window is maximized or minimized, so that they stay
// the window's normal place. Stops at the first failing query; fields set so far stay set.
std::expected<void, std::string> capture_window_state(const Window& window, WindowSnapshot& snapshot,
                                                      std::uint32_t kinds);

// Refreshes the records of the shell's live windows, then writes the whole cache to `file`.
// Nothing is written when a capture fails.
std::expected<void, std::string> save_window_snapshots(const ShellHandle& shell, WindowStateStore& store,
                                                       std::uint32_t kinds,
                                                       const std::filesystem::path& file);

} // namespace duskhaven::platform::window_state
