#pragma once
// What the fuzz targets ask of every head the gateway writes.
#include <string_view>

namespace duskhaven::gateway::testing {

// "name: value\r\n" lines: no CR or LF but the line ends, no empty name.
inline bool clean_lines(std::string_view text) {
  while (!text.empty()) {
    const auto end = text.find("\r\n");
    if (end == std::string_view::npos) return false;
    const std::string_view line = text.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos || line.find(':') == 0 ||
        line.find(": ") == std::string_view::npos)
      return false;
    text.remove_prefix(end + 2);
  }
  return true;
}

} // namespace duskhaven::gateway::testing
