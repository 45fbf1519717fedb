/*
 * Checks the window snapshot file format. parse_window_snapshots turns a JSON object of labelled
 * records into a WindowSnapshotCache, render_window_snapshots turns a cache back into indented
 * text, and load_window_snapshots and write_window_snapshots move that text to and from disk. A
 * record may be an object with ten named fields or an array of ten values in the same order. A
 * single bad record makes the whole file fail. Most inputs are built by editing one copy of
 * RECORD, whose parsed form is PARSED.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/window_state/snapshot_file.hpp"

namespace duskhaven::platform::window_state {
namespace {

// The field order here, in PARSED's positional initialiser and in the array cases must all match
// the order of WindowSnapshot's members.
constexpr std::string_view RECORD =
    R"({"width": 1200, "height": 950, "x": 10, "y": -20, "prev_x": 5, "prev_y": 6,)"
    R"( "maximized": false, "visible": true, "decorated": true, "fullscreen": false})";
const WindowSnapshot PARSED{1200, 950, 10, -20, 5, 6, false, true, true, false};

// The file {"main": RECORD} with one piece of the record replaced.
std::string file_with(std::string_view from = "", std::string_view to = "") {
  std::string record(RECORD);
  // Only the first occurrence is replaced: "1200" is the width, "10" is x and "true" is visible.
  // If the text is absent, find returns npos and replace throws std::out_of_range.
  if (!from.empty()) record.replace(record.find(from), from.size(), to);
  return R"({"main": )" + record + "}";
}

TEST(SnapshotFileTest, AcceptsObjectAndArrayRecords) {
  // width is an unsigned 32-bit value, and x and y are signed 32-bit values. -2147483647 - 1
  // writes the signed minimum without a literal too large for int. The array text "-0" reads as 0.
  const WindowSnapshot extremes{4294967295u, 0, -2147483647 - 1, 2147483647, 0, -0, true, false, false, true};
  struct Case {
    std::string text;
    WindowSnapshotCache expected;
  } cases[] = {
      {file_with(), {{"main", PARSED}}},
      {" \t\r\n" + file_with() + "\n ", {{"main", PARSED}}},
      {file_with(R"("width")", R"("extra": {"a": [1, null]}, "width")"), {{"main", PARSED}}},
      {R"({"main": [1200, 950, 10, -20, 5, 6, false, true, true, false]})", {{"main", PARSED}}},
      {R"({"a": [4294967295, 0, -2147483648, 2147483647, 0, -0, true, false, false, true], "b": )" +
           std::string(RECORD) + "}",
       {{"a", extremes}, {"b", PARSED}}},
      {"{}", {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_window_snapshots(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

// Each text breaks exactly one rule. The rules covered are: nine or eleven array values; a
// negative or too-large integer; any non-integer number form (fraction, ".0", exponent, string); a
// number given for a boolean; a missing or repeated field; content after the object; an outer
// array; a null record; a byte prefix before the object; and empty input.
TEST(SnapshotFileTest, RefusesTheWholeFileOnAnyDeparture) {
  const std::string refused[] = {
      R"({"main": [1200, 950, 10, -20, 5, 6, false, true, true]})",
      R"({"main": [1200, 950, 10, -20, 5, 6, false, true, true, false, false]})",
      file_with("1200", "-1"),
      file_with("1200", "4294967296"),
      file_with("10", "2147483648"),
      file_with("1200", "1200.5"),
      file_with("1200", "1200.0"),
      file_with("1200", "12e2"),
      file_with("1200", R"("1200")"),
      file_with("true", "1"),
      file_with(R"("x": 10, )", ""),
      file_with(R"("x": 10, )", R"("x": 10, "x": 10, )"),
      file_with() + " x",
      file_with() + "{}",
      "[" + file_with() + "]",
      R"({"main": null})",
      "\xEF\xBB\xBF" + file_with(),
      "",
  };
  for (const auto& text : refused) EXPECT_FALSE(parse_window_snapshots(text)) << text;
}

// Output has two-space indentation, fields in member order, main before other, and no newline
// after the closing brace. A default WindowSnapshot renders visible and decorated as true and
// every other field as zero or false.
TEST(SnapshotFileTest, WritesTheIndentedLayoutWithoutAFinalLineBreak) {
  WindowSnapshotCache cache{{"main", PARSED}, {"other", WindowSnapshot{}}};
  cache["other"].x = -3;
  EXPECT_EQ(render_window_snapshots(cache),
            "{\n"
            "  \"main\": {\n"
            "    \"width\": 1200,\n"
            "    \"height\": 950,\n"
            "    \"x\": 10,\n"
            "    \"y\": -20,\n"
            "    \"prev_x\": 5,\n"
            "    \"prev_y\": 6,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  },\n"
            "  \"other\": {\n"
            "    \"width\": 0,\n"
            "    \"height\": 0,\n"
            "    \"x\": -3,\n"
            "    \"y\": 0,\n"
            "    \"prev_x\": 0,\n"
            "    \"prev_y\": 0,\n"
            "    \"maximized\": false,\n"
            "    \"visible\": true,\n"
            "    \"decorated\": true,\n"
            "    \"fullscreen\": false\n"
            "  }\n"
            "}");
}

// The process id keeps test runs in separate folders, and the first remove_all clears what an
// earlier run left behind. Loading must fail while the file is missing, and writing must create
// all three missing folder levels.
TEST(SnapshotFileTest, WritesIntoMissingFoldersAndReadsBack) {
  const auto folder = std::filesystem::path(testing::TempDir()) / ("snapshot_file_test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const auto file = folder / "config" / "app" / ".window-state.json";
  EXPECT_FALSE(load_window_snapshots(file));

  // Larger than the read buffer, so the file is read in several pieces.
  WindowSnapshotCache cache;
  for (int i = 0; i < 100; ++i) cache["window-" + std::to_string(i)] = PARSED;
  ASSERT_TRUE(write_window_snapshots(file, cache));
  ASSERT_GT(std::filesystem::file_size(file), 8192u);
  auto loaded = load_window_snapshots(file);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, cache);

  // A shorter content replaces the whole file.
  ASSERT_TRUE(write_window_snapshots(file, {{"main", PARSED}}));
  // The file is read in binary and compared byte for byte with the new text. Any bytes left over
  // from the longer earlier content would make the comparison fail.
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), render_window_snapshots({{"main", PARSED}}));
  std::filesystem::remove_all(folder);
}

} // namespace
} // namespace duskhaven::platform::window_state
