#include "gateway/proxy/proxy_headers.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "gateway/http/header_text.hpp"

namespace duskhaven::gateway {
namespace {

constexpr std::array<std::string_view, 8> HOP_BY_HOP_HEADERS = {
    "connection", "keep-alive", "proxy-authenticate", "proxy-authorization",
    "te",         "trailer",    "transfer-encoding",  "upgrade",
};

// Request headers that never reach the service besides the hop-by-hop ones.
constexpr std::array<std::string_view, 2> DROPPED_REQUEST_HEADERS = {"host", "origin"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), ascii_lower);
  return lowered;
}

bool contains(auto const& table, std::string_view name) {
  return std::ranges::find(table, name) != table.end();
}

// Walks a header map as the proxy sees it: names in the order of their first appearance,
// every value of a name in order, names in lower case. The map keeps the values of one name
// together in that order already (each is inserted after the last of its name), so one pass
// over its list is the walk.
template <class Visit>
void for_each_header(const http::fields& headers, Visit visit) {
  std::string name;
  for (const auto& field : headers) {
    name.assign(field.name_string());
    std::ranges::transform(name, name.begin(), ascii_lower);
    visit(std::string_view(name), field.value());
  }
}

void append_line(std::string& head, std::string_view name, std::string_view value) {
  head.append(name).append(": ").append(value).append("\r\n");
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool is_replaced_cookie_attribute(std::string_view piece) {
  const std::string lowered = ascii_lowered(piece);
  return lowered == "secure" || lowered.starts_with("domain=") || lowered.starts_with("samesite=");
}

} // namespace

bool is_hop_by_hop(std::string_view name) { return contains(HOP_BY_HOP_HEADERS, ascii_lowered(name)); }

void upstream_request_headers(const http::fields& headers, std::string_view service_origin, std::string& head) {
  for_each_header(headers, [&](std::string_view name, std::string_view value) {
    if (!contains(HOP_BY_HOP_HEADERS, name) && !contains(DROPPED_REQUEST_HEADERS, name)) append_line(head, name, value);
  });
  append_line(head, "origin", service_origin);
}

void copy_response_headers(const http::fields& source, std::string& head) {
  for_each_header(source, [&](std::string_view name, std::string_view value) {
    if (name == "set-cookie") {
      if (auto cookie = rewrite_set_cookie(value)) append_line(head, name, *cookie);
    } else if (!contains(HOP_BY_HOP_HEADERS, name)) {
      append_line(head, name, value);
    }
  });
}

std::optional<std::string> rewrite_set_cookie(std::string_view value) {
  if (!is_visible_ascii(value)) return std::nullopt;

  std::vector<std::string_view> entries;
  bool first = true;
  for (std::size_t start = 0;;) {
    const std::size_t end = value.find(';', start);
    const std::string_view piece = trimmed(value.substr(start, end - start));
    if (first || piece.empty() || !is_replaced_cookie_attribute(piece)) entries.push_back(piece);
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  entries.push_back("SameSite=Strict");

  std::string rewritten;
  for (const auto& entry : entries) {
    if (&entry != &entries.front()) rewritten += "; ";
    rewritten += entry;
  }
  return rewritten;
}

} // namespace duskhaven::gateway
