/*
 * Builds Content-Security-Policy header values for HTML pages in two stages. Once per page,
 * ContentSecurityPolicy::prepare_page renders four variants of the header, one for each
 * combination of script and style nonces being present. Each variant is split into constant texts
 * with gaps where nonces go. PagePolicy::apply_csp_to_page then replaces the page's nonce
 * placeholders with random decimal nonces and joins the matching variant's texts around them. Only
 * script-src and style-src are ever changed, and not while listed as frozen.
 */
#include "context/content_security_policy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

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
  // getrandom may return fewer bytes than asked, so the loop continues from where it stopped, and
  // a signal interruption retries.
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
  // The nonce is the decimal text of the number, at most 20 digits.
  return std::to_string(value);
}

// The sources of a directive text, blanks between them.
std::vector<std::string_view> blank_separated(std::string_view sources) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at < sources.size();) {
    // A missing blank yields npos, which is clamped to the end. Runs of blanks give empty parts,
    // which are skipped, so "'self'  data:" yields "'self'" and "data:".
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

// Renders a sources text as the header carries it: each source after one blank.
void render_sources(std::string& text, std::string_view sources) {
  for (std::string_view source : blank_separated(sources)) text.append(1, ' ').append(source);
}

// Replaces each placeholder, left to right, with a fresh nonce; returns the nonces in order.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    nonces.push_back(make_nonce());
    page.replace(at, placeholder.size(), nonces.back());
    // Skipping past the inserted nonce keeps the search from scanning it again.
    at += nonces.back().size();
  }
  return nonces;
}

constexpr std::string_view NONCE_OPEN = " 'nonce-";
constexpr std::string_view NONCE_CLOSE = "'";

} // namespace

// Directives render in this vector order; the connect sources are computed when this constant is
// initialized.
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

bool ContentSecurityPolicy::is_frozen(std::string_view name) const {
  return std::ranges::find(frozen_, name) != frozen_.end();
}

PagePolicy ContentSecurityPolicy::prepare_page(std::span<const CspHash> hashes) const {
  PagePolicy page;
  // A frozen directive gets no nonces, so its placeholders stay in the page as written.
  page.fills_script_ = !is_frozen("script-src");
  page.fills_style_ = !is_frozen("style-src");
  // All four renderings are built ahead, because only the page itself shows which kinds have
  // placeholders.
  for (bool script_nonces : {false, true}) {
    for (bool style_nonces : {false, true})
      page.renderings_[PagePolicy::rendering_index(script_nonces, style_nonces)] =
          render(hashes, script_nonces, style_nonces);
  }
  return page;
}

// The page step on a copy of the directives, rendered with a place for the nonces of each
// kind that got some.
PagePolicy::Rendering ContentSecurityPolicy::render(std::span<const CspHash> hashes, bool script_nonces,
                                                    bool style_nonces) const {
  struct Entry {
    std::string_view name;
    std::string sources;
    std::optional<HashKind> nonces;  // of this kind, after the sources
    std::vector<std::string_view> hashes;
  };
  std::vector<Entry> entries;
  for (const CspDirective& directive : directives_) entries.push_back({directive.name, directive.sources, {}, {}});

  struct Step {
    HashKind kind;
    std::string_view name;
    bool nonces;
  };
  for (const Step& step : {Step{HashKind::script, "script-src", script_nonces},
                           Step{HashKind::style, "style-src", style_nonces}}) {
    if (is_frozen(step.name)) continue;
    std::vector<std::string_view> kind_hashes;
    for (const CspHash& hash : hashes) {
      if (hash.kind == step.kind) kind_hashes.push_back(hash.source);
    }
    // A kind with neither nonces nor hashes leaves its directive exactly as configured.
    if (!step.nonces && kind_hashes.empty()) continue;
    auto entry = std::ranges::find(entries, step.name, &Entry::name);
    // A missing directive is added after all configured ones, and 'self' is added once when
    // absent.
    if (entry == entries.end()) entry = entries.insert(entries.end(), {step.name, {}, {}, {}});
    if (!has_source(entry->sources, "'self'")) append_source(entry->sources, "'self'");
    if (step.nonces) entry->nonces = step.kind;
    entry->hashes = std::move(kind_hashes);
  }

  PagePolicy::Rendering rendering;
  rendering.texts.emplace_back();
  for (const Entry& entry : entries) {
    if (&entry != &entries.front()) rendering.texts.back().append("; ");
    rendering.texts.back().append(entry.name);
    render_sources(rendering.texts.back(), entry.sources);
    if (entry.nonces) {
      rendering.places.push_back(*entry.nonces);
      // A nonce place splits the text, so this directive's hashes and everything after them go
      // into the next text, after the nonces.
      rendering.texts.emplace_back();
    }
    for (std::string_view hash : entry.hashes) render_sources(rendering.texts.back(), hash);
  }
  // The summed size lets apply_csp_to_page reserve the header in one allocation.
  for (const std::string& text : rendering.texts) rendering.size += text.size();
  return rendering;
}

PolicyPage PagePolicy::apply_csp_to_page(std::string page) const {
  std::vector<std::string> script_nonces;
  std::vector<std::string> style_nonces;
  if (fills_script_) script_nonces = fill_nonces(page, SCRIPT_NONCE_PLACEHOLDER);
  if (fills_style_) style_nonces = fill_nonces(page, STYLE_NONCE_PLACEHOLDER);
  // Example: a page with two script placeholders and none for style picks renderings_[1], since
  // rendering_index adds 1 for script and 2 for style.
  const Rendering& rendering = renderings_[rendering_index(!script_nonces.empty(), !style_nonces.empty())];
  auto nonces_of = [&](HashKind kind) -> const std::vector<std::string>& {
    return kind == HashKind::script ? script_nonces : style_nonces;
  };

  // Each nonce adds " 'nonce-", its digits and the closing quote, so the reserve matches the final
  // length.
  std::size_t size = rendering.size;
  for (HashKind kind : rendering.places) {
    for (const std::string& nonce : nonces_of(kind)) size += NONCE_OPEN.size() + nonce.size() + NONCE_CLOSE.size();
  }
  std::string policy;
  policy.reserve(size);
  policy.append(rendering.texts.front());
  // texts[0] comes first, then each place's nonces followed by the text after them; this needs
  // texts to be one longer than places.
  for (std::size_t place = 0; place < rendering.places.size(); ++place) {
    for (const std::string& nonce : nonces_of(rendering.places[place]))
      policy.append(NONCE_OPEN).append(nonce).append(NONCE_CLOSE);
    policy.append(rendering.texts[place + 1]);
  }
  return {std::move(page), std::move(policy)};
}

} // namespace duskhaven::context
