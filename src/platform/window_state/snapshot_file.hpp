#pragma once
// The window-state file: reading it strictly, writing it in its indented layout.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/window_state/window_snapshot.hpp"

namespace duskhaven::platform::window_state {

// One JSON object of records, each an object with the ten keys (others skipped) or an array
// of the ten values in key order. Anything else refuses the whole text.
std::expected<WindowSnapshotCache, std::string> parse_window_snapshots(std::string_view text);

// Two-space indentation, the ten keys in order, no line break after the last brace.
std::string render_window_snapshots(const WindowSnapshotCache& cache);

std::expected<WindowSnapshotCache, std::string> load_window_snapshots(const std::filesystem::path& file);

// Creates the missing folders, then replaces the file's content in one write.
std::expected<void, std::string> write_window_snapshots(const std::filesystem::path& file,
                                                        const WindowSnapshotCache& cache);

} // namespace duskhaven::platform::window_state
