/*
 * Compiles a grant entry's remote URL pattern with empty parts widened to wildcards, and keeps the
 * compiled form behind a shared pointer so that copies reuse it.
 */
#include "context/grant_url_pattern.hpp"

#include "url/url_pattern.hpp"

namespace duskhaven::context {

std::expected<GrantUrlPattern, std::string> GrantUrlPattern::compile(std::string_view text) {
  auto init = url::parse_constructor_string(text);
  if (!init) return std::unexpected("invalid URL pattern \"" + std::string(text) + "\": " + init.error().message);
  auto wildcard_if_empty = [](std::optional<std::string>& part) {
    if (!part || part->empty()) part = "*";
  };
  wildcard_if_empty(init->search);
  wildcard_if_empty(init->hash);
  if (init->pathname == "/") init->pathname = "*";
  wildcard_if_empty(init->pathname);

  auto pattern = url::UrlPattern::create(*init);
  if (!pattern) return std::unexpected("invalid URL pattern \"" + std::string(text) + "\": " + pattern.error().message);
  GrantUrlPattern compiled;
  compiled.text_ = text;
  compiled.pattern_ = std::make_shared<const url::UrlPattern>(std::move(*pattern));
  return compiled;
}

// Only a GrantUrlPattern made by compile has a pattern_ to call test on.
bool GrantUrlPattern::matches(const url::Url& url) const { return pattern_->test(url); }

} // namespace duskhaven::context
