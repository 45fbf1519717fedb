/*
 * Rules for downloads: cleaning a suggested file name, numbering names to avoid clashes, and
 * checking that a download comes from the home origin.
 */
#include "platform/download/download_rules.hpp"

#include <algorithm>

namespace duskhaven::platform {

namespace {

// Where the extension starts: the last dot, unless that is the first character.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  // "archive.tar.gz" starts its extension at ".gz"; ".bashrc" has none, so the name's size is
  // answered.
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host && b.host && *a.host == *b.host && a.port == b.port;
}

} // namespace

std::string download_file_name(std::string_view suggested) {
  const auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  // Leading dots, spaces and tabs are stripped, so "../x" keeps "x" after the slash and "..."
  // becomes empty; npos is clamped to the size.
  std::string name(suggested.substr(std::min(suggested.find_first_not_of(". \t"), suggested.size())));
  std::ranges::replace_if(name, [](unsigned char c) { return c < 0x20 || c == 0x7F; }, '_');
  if (name.empty()) return "download";
  if (name.size() <= MAX_DOWNLOAD_NAME) return name;
  const std::string_view whole = name;
  std::string_view extension = whole.substr(extension_start(whole));
  // An extension longer than a quarter of the limit is dropped; otherwise the stem is cut to leave
  // room for it, so the result never exceeds MAX_DOWNLOAD_NAME.
  if (extension.size() > MAX_DOWNLOAD_NAME / 4) extension = {};
  return std::string(utf8_prefix(whole, MAX_DOWNLOAD_NAME - extension.size())) +
         std::string(extension);
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  // "a.txt" with n 2 gives "a (2).txt"; n 0 keeps the name unchanged.
  const auto dot = extension_start(name);
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" +
         std::string(name.substr(dot));
}

bool download_of_origin(const url::Url& download, const url::Url& home) {
  if (download.scheme != "blob") return same_origin(download, home);
  // "blob:http://127.0.0.1:43817/<id>": the origin of the page that made it comes first.
  auto maker = url::parse(download.path);
  return maker && same_origin(*maker, home);
}

} // namespace duskhaven::platform
