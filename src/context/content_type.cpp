/*
 * Chooses the media type of a served file: byte signatures first, then a fixed suffix table whose
 * unknown case falls back to "text/html".
 */
#include "context/content_type.hpp"

#include <utility>

#include "context/content_sniffing.hpp"

namespace duskhaven::context {

namespace {

constexpr std::pair<std::string_view, std::string_view> SUFFIX_TYPES[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

} // namespace

std::string_view content_type_from_suffix(std::string_view request_name) {
  std::size_t dot = request_name.rfind('.');
  // Example: "app.min.js" gives "js" and "text/javascript"; "app.JS" gives "JS", which no rule
  // matches, so the result is "text/html".
  std::string_view suffix = dot == std::string_view::npos ? request_name : request_name.substr(dot + 1);
  for (auto [known, type] : SUFFIX_TYPES) {
    if (suffix == known) return type;
  }
  return "text/html";
}

std::string_view content_type_for(std::string_view bytes, std::string_view request_name) {
  // SVG names skip sniffing because an SVG beginning with "<?xml" would sniff as text/xml.
  if (!request_name.ends_with(".svg")) {
    if (auto sniffed = sniff_content_type(bytes)) return *sniffed;
  }
  return content_type_from_suffix(request_name);
}

} // namespace duskhaven::context
