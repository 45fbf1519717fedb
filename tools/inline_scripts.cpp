/*
 * Finds script bodies with a small scanner. inline_scripts steps from each "<", skips comments and
 * matches "<script" without regard to case. end_of_tag finds where the start tag ends, and the
 * text up to the next "</script" is normalised by with_lf_line_breaks.
 */
#include "inline_scripts.hpp"

#include <algorithm>

namespace duskhaven::tools {

namespace {

bool iequal(char a, char b) {
  // Only ASCII 'A' to 'Z' are folded, by adding 32.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return lower(a) == lower(b);
}

std::size_t ifind(std::string_view text, std::string_view needle, std::size_t from) {
  // A start past the end finds nothing rather than forming an invalid iterator.
  if (from > text.size()) return std::string_view::npos;
  auto hit = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(), needle.end(), iequal);
  return hit == text.end() ? std::string_view::npos : static_cast<std::size_t>(hit - text.begin());
}

// Position just past the ">" that ends the start tag at `from`, honouring quoted attributes.
std::size_t end_of_tag(std::string_view html, std::size_t from) {
  char quote = 0;
  for (std::size_t at = from; at < html.size(); ++at) {
    char c = html[at];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return at + 1;
    }
  }
  // With no closing ">" the body starts at the end, so it is empty and nothing is collected.
  return html.size();
}

std::string with_lf_line_breaks(std::string_view text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '\r') {
      normalised += text[at];
      continue;
    }
    normalised += '\n';
    // "a\r\nb\rc" becomes "a\nb\nc", since CR LF counts as one break.
    if (at + 1 < text.size() && text[at + 1] == '\n') ++at;
  }
  return normalised;
}

bool ends_tag_name(char c) { return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

} // namespace

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while (at < html.size()) {
    std::size_t open = html.find('<', at);
    if (open == std::string_view::npos) break;
    if (html.substr(open).starts_with("<!--")) {
      std::size_t close = html.find("-->", open + 4);
      at = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    std::size_t name_end = open + 7;
    // The next character must end the tag name, so "<scripts" is passed over; near the end the
    // seven-character slice is short and cannot match.
    if (ifind(html.substr(open, 7), "<script", 0) != 0 || name_end >= html.size() || !ends_tag_name(html[name_end])) {
      at = open + 1;
      continue;
    }
    std::size_t body = end_of_tag(html, name_end);
    std::size_t close = ifind(html, "</script", body);
    if (close == std::string_view::npos) close = html.size();
    if (close > body) scripts.push_back(with_lf_line_breaks(html.substr(body, close - body)));
    // Resuming at "</script" works because that "<" fails the "<script" test and the scan moves on
    // one character.
    at = close;
  }
  return scripts;
}

} // namespace duskhaven::tools
