/*
 * Turns a raw request path into the name it asks for, then into a table key. request_name decodes
 * and trims the path. make_asset_key rejects names with a drive or two leading separators, and
 * rebuilds the rest from its non-empty, non-dot segments, each prefixed with a slash.
 */
#include "context/asset_path.hpp"

#include "context/utf8_lossy.hpp"

namespace duskhaven::context {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" with two hexadecimal digits becomes that byte; any other "%" and "+" stay.
std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Two characters must follow the '%': for "%41" at 0 the check is 2 < 3, while a trailing "%4"
    // is copied as is.
    if (text[at] == '%' && at + 2 < text.size()) {
      int high = hex_value(text[at + 1]);
      int low = hex_value(text[at + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        at += 2;
        continue;
      }
    }
    bytes += text[at];
  }
  return bytes;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "C:..." (drive) or two leading separators ("\\server\share", "\\?\", "\\.\").
bool has_path_prefix(std::string_view name) {
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') return true;
  return name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
}

} // namespace

std::string request_name(std::string path) {
  if (!path.empty() && path.back() == '/') path.pop_back();
  std::string name = to_utf8_lossy(percent_decode(path));
  // A path of "/" is empty after the pop, so it asks for index.html.
  if (name.empty()) return "index.html";
  if (name.front() == '/') name.erase(0, 1);
  return name;
}

std::optional<std::string> make_asset_key(std::string_view name) {
  if (has_path_prefix(name)) return std::nullopt;
  std::string key;
  key.reserve(name.size() + 1);
  std::size_t start = 0;
  // Running while start equals the size handles the segment after the last separator: "a//b/./c"
  // gives the segments a, empty, b, . and c, and the key "/a/b/c".
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string_view segment = name.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key += '/';
      key += segment;
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

} // namespace duskhaven::context
