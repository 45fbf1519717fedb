#include "context/content_security_policy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "duskhaven/build_constants.hpp"

namespace duskhaven::context {

namespace {

std::string connect_sources() {
  std::string voice = build::voice_host;
  return "'self' ipc: http://ipc.localhost ws://127.0.0.1:43817 https://" + voice + " wss://" + voice;
}

// 8 bytes from the OS random source read as a native-order unsigned 64-bit number.
std::string make_nonce() {
  unsigned char bytes[sizeof(std::uint64_t)];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no random source at all: nothing safe to fall back to
    }
    filled += static_cast<std::size_t>(got);
  }
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return std::to_string(value);
}

// The sources of a directive text, blanks between them.
std::vector<std::string_view> blank_separated(std::string_view sources) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < sources.size();) {
    std::size_t end = std::min(sources.find(' ', at), sources.size());
    if (end > at) parts.push_back(sources.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool has_source(std::string_view sources, std::string_view source) {
  return std::ranges::any_of(blank_separated(sources), [&](std::string_view s) { return s == source; });
}

void append_source(std::string& sources, std::string_view source) {
  if (!sources.empty()) sources += ' ';
  sources += source;
}

// Replaces each placeholder, left to right, with a fresh nonce; returns the nonces in order.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(make_nonce());
    page.replace(at, placeholder.size(), nonces.back());
    at += nonces.back().size();
  }
  return nonces;
}

} // namespace

const CspDirectives CSP_DIRECTIVES = {
    {"connect-src", connect_sources()},
    {"default-src", "'self'"},
    {"font-src", "'self' data:"},
    {"frame-src", "https:"},
    {"img-src", "'self' asset: http://asset.localhost blob: data: https:"},
    {"media-src", "'self' blob: data: https:"},
    {"script-src", "'self'"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"worker-src", "'self' blob:"},
};

const std::vector<std::string> CSP_FROZEN_DIRECTIVES = {"style-src"};

ContentSecurityPolicy::ContentSecurityPolicy(CspDirectives directives, std::vector<std::string> frozen)
    : directives_(std::move(directives)), frozen_(std::move(frozen)) {}

PolicyPage ContentSecurityPolicy::apply_csp_to_page(std::string page, std::span<const CspHash> hashes) const {
  CspDirectives directives = directives_;

  auto apply_kind = [&](HashKind kind, std::string_view name, std::string_view placeholder) {
    if (std::ranges::find(frozen_, name) != frozen_.end()) return;
    std::vector<std::string> nonces = fill_nonces(page, placeholder);
    std::vector<std::string_view> kind_hashes;
    for (const CspHash& hash : hashes) {
      if (hash.kind == kind) kind_hashes.push_back(hash.source);
    }
    if (nonces.empty() && kind_hashes.empty()) return;
    auto entry = std::ranges::find(directives, name, &CspDirective::name);
    if (entry == directives.end()) entry = directives.insert(directives.end(), {std::string(name), {}});
    std::string& sources = entry->sources;
    if (!has_source(sources, "'self'")) append_source(sources, "'self'");
    for (const std::string& nonce : nonces) append_source(sources, "'nonce-" + nonce + "'");
    for (std::string_view hash : kind_hashes) append_source(sources, hash);
  };
  apply_kind(HashKind::script, "script-src", SCRIPT_NONCE_PLACEHOLDER);
  apply_kind(HashKind::style, "style-src", STYLE_NONCE_PLACEHOLDER);

  std::string policy;
  for (const CspDirective& directive : directives) {
    if (!policy.empty()) policy += "; ";
    policy += directive.name;
    for (std::string_view source : blank_separated(directive.sources)) {
      policy += ' ';
      policy += source;
    }
  }
  return {std::move(page), std::move(policy)};
}

} // namespace duskhaven::context
