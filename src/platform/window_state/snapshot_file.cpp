/*
 * Converts between the window-state file's text and the map of records by label, and moves that
 * text to and from disk. Parsing runs the JSON parser with a callback that watches for repeated
 * record keys, then turns each top-level entry into a record through read_record; one bad entry
 * refuses the whole text. Rendering builds the text by hand in a fixed layout, using the JSON
 * library only to quote labels.
 */
#include "platform/window_state/snapshot_file.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace duskhaven::platform::window_state {

namespace {

using nlohmann::json;

// This order is the array form's positional order and the rendered key order, and read_record maps
// fields[0] to fields[9] onto it, so reordering these keys changes the file format.
constexpr std::array<std::string_view, 10> KEYS = {
    "width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"};
constexpr std::size_t READ_BUFFER = 8 * 1024;

// Accepts only a JSON integer that fits Integer exactly and leaves out untouched otherwise: for a
// uint32_t width, 1280 is taken while 4294967296 and -1 are refused.
template <class Integer>
bool read_integer(const json& value, Integer& out) {
  // Tested before the signed case so that values above the int64_t range are read as uint64_t
  // rather than converted.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (!std::in_range<Integer>(number)) return false;
    out = static_cast<Integer>(number);
    return true;
  }
  // Fractions and exponents parse as floating point and are refused with them.
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (!std::in_range<Integer>(number)) return false;
    out = static_cast<Integer>(number);
    return true;
  }
  return false;
}

// Only true and false count; 0 and 1 are refused.
bool read_bool(const json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// The object form needs all ten keys and ignores any others; the array form needs exactly ten
// values, so a nine-element array gives nullopt.
std::optional<WindowSnapshot> read_record(const json& value) {
  std::array<const json*, KEYS.size()> fields{};
  if (value.is_object()) {
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
      auto found = value.find(KEYS[i]);
      if (found == value.end()) return std::nullopt;
      fields[i] = &*found;
    }
  } else if (value.is_array() && value.size() == KEYS.size()) {
    for (std::size_t i = 0; i < KEYS.size(); ++i) fields[i] = &value[i];
  } else {
    return std::nullopt;
  }
  WindowSnapshot snapshot;
  // The && chain stops at the first bad field, and the partly filled snapshot is then dropped.
  bool valid = read_integer(*fields[0], snapshot.width) && read_integer(*fields[1], snapshot.height) &&
               read_integer(*fields[2], snapshot.x) && read_integer(*fields[3], snapshot.y) &&
               read_integer(*fields[4], snapshot.prev_x) && read_integer(*fields[5], snapshot.prev_y) &&
               read_bool(*fields[6], snapshot.maximized) && read_bool(*fields[7], snapshot.visible) &&
               read_bool(*fields[8], snapshot.decorated) && read_bool(*fields[9], snapshot.fullscreen);
  if (!valid) return std::nullopt;
  return snapshot;
}

// The replace handler turns invalid UTF-8 in a label into replacement characters instead of
// throwing, and ensure_ascii false keeps other non-ASCII text as raw UTF-8.
std::string quoted(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

std::expected<WindowSnapshotCache, std::string> parse_window_snapshots(std::string_view text) {
  // The JSON parser would skip a byte-order mark; only whitespace may precede the value.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark"));

  // The parsed tree keeps only the last of repeated keys, so a record's keys are checked as
  // they are read.
  std::vector<std::vector<std::string>> open_objects;
  bool repeated_key = false;
  // open_objects holds one entry per open object, so size 2 means a key directly inside a record,
  // the top-level object being size 1. Only the ten known keys are tracked, so unknown keys may
  // repeat, and repeated labels at the top level are not watched.
  auto watch_keys = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open_objects.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      open_objects.pop_back();
    } else if (event == json::parse_event_t::key && open_objects.size() == 2) {
      const auto& key = parsed.get_ref<const std::string&>();
      auto& seen = open_objects.back();
      if (std::ranges::find(KEYS, key) != KEYS.end()) {
        if (std::ranges::find(seen, key) != seen.end()) repeated_key = true;
        seen.push_back(key);
      }
    }
    return true;
  };
  // With exceptions off, a syntax error or trailing text yields a discarded value instead of
  // throwing.
  json document = json::parse(text, watch_keys, false);
  if (document.is_discarded()) return std::unexpected(std::string("not one JSON value"));
  if (repeated_key) return std::unexpected(std::string("a record repeats a key"));
  if (!document.is_object()) return std::unexpected(std::string("not a JSON object"));

  WindowSnapshotCache cache;
  for (const auto& [label, value] : document.items()) {
    auto record = read_record(value);
    // A single malformed record refuses the whole text; no partial cache is returned.
    if (!record) return std::unexpected("the record \"" + label + "\" is malformed");
    cache.insert_or_assign(label, *record);
  }
  return cache;
}

// Labels come out in the map's sorted order; an empty cache renders as "{\n}".
std::string render_window_snapshots(const WindowSnapshotCache& cache) {
  std::string out = "{";
  const char* separator = "\n";
  for (const auto& [label, snapshot] : cache) {
    const std::array<std::string, KEYS.size()> values = {
        std::to_string(snapshot.width),  std::to_string(snapshot.height),
        std::to_string(snapshot.x),      std::to_string(snapshot.y),
        std::to_string(snapshot.prev_x), std::to_string(snapshot.prev_y),
        snapshot.maximized ? "true" : "false", snapshot.visible ? "true" : "false",
        snapshot.decorated ? "true" : "false", snapshot.fullscreen ? "true" : "false"};
    out += separator;
    out += "  " + quoted(label) + ": {";
    for (std::size_t i = 0; i < KEYS.size(); ++i) {
      out += i == 0 ? "\n" : ",\n";
      out += "    \"" + std::string(KEYS[i]) + "\": " + values[i];
    }
    out += "\n  }";
    separator = ",\n";
  }
  out += "\n}";
  return out;
}

std::expected<WindowSnapshotCache, std::string> load_window_snapshots(const std::filesystem::path& file) {
  // Binary mode keeps the bytes exactly as stored, so the parser's byte-order-mark check sees
  // them.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  std::string text;
  std::array<char, READ_BUFFER> buffer;
  // The last read is short and fails, but gcount still reports its bytes, so they are appended;
  // the read after that counts zero and ends the loop. End of file and fail are expected here, so
  // only bad signals an error.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
    text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected("cannot read " + file.string());
  return parse_window_snapshots(text);
}

std::expected<void, std::string> write_window_snapshots(const std::filesystem::path& file,
                                                        const WindowSnapshotCache& cache) {
  std::error_code error;
  std::filesystem::create_directories(file.parent_path(), error);
  if (error) return std::unexpected(error.message());
  const std::string text = render_window_snapshots(cache);
  // A failed open leaves the stream failed through the write, and close sets failbit if flushing
  // fails, so the single check after close covers both.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return std::unexpected("cannot write " + file.string());
  return {};
}

} // namespace duskhaven::platform::window_state
