/*
 * Builds a UrlPattern by compiling each component text of a UrlPatternInit into a
 * PatternComponent, and tests a Url by matching its components one by one. The protocol is
 * compiled first, because whether it can match a special scheme decides the pathname's options and
 * encoder. The other seven components are then compiled in a fixed order, and the first failure
 * becomes the error.
 */
#include "url/url_pattern.hpp"

#include "url/component_encoders.hpp"
#include "url/schemes.hpp"

namespace duskhaven::url {
namespace {

// Pairs a component's pattern text with the slot it compiles into, its options and its encoder, so
// compile_into can treat every component alike.
struct ComponentSource {
  PatternComponent* target;
  std::string pattern;
  ComponentOptions options;
  ComponentEncoder encode;
};

// On success, moves the compiled component into the target slot. On failure, returns the error and
// leaves the slot untouched.
std::optional<ParseError> compile_into(const ComponentSource& source) {
  auto component = PatternComponent::compile(source.pattern, source.options, source.encode);
  if (!component) return component.error();
  *source.target = std::move(*component);
  return std::nullopt;
}

} // namespace

std::expected<UrlPattern, ParseError> UrlPattern::create(const UrlPatternInit& init) {
  const auto text = [](const std::optional<std::string>& component) { return component.value_or("*"); };
  const std::string protocol = text(init.protocol);
  std::string port = text(init.port);
  // When the protocol has a default port and the port text spells that number, the port is
  // cleared. The pattern then matches URLs whose port is absent, which test reads as "".
  if (default_port(protocol) && port == std::to_string(*default_port(protocol))) port.clear();

  UrlPattern pattern;
  if (auto failed = compile_into({&pattern.protocol_, protocol, {}, canonicalize_protocol})) {
    return std::unexpected(*failed);
  }
  // Only a protocol that can be special has hierarchical paths with "/" as segment delimiter.
  const bool special = matches_special_scheme(pattern.protocol_);
  // The hostname gets the options {".", ""}, and a special pathname gets {"/", "/"}. Every other
  // component uses the default options.
  const ComponentSource sources[] = {
      {&pattern.username_, text(init.username), {}, canonicalize_userinfo},
      {&pattern.password_, text(init.password), {}, canonicalize_userinfo},
      {&pattern.hostname_, text(init.hostname), {".", ""}, canonicalize_hostname},
      {&pattern.port_, port, {}, canonicalize_port},
      {&pattern.pathname_, text(init.pathname), special ? ComponentOptions{"/", "/"} : ComponentOptions{},
       special ? ComponentEncoder(canonicalize_pathname) : ComponentEncoder(canonicalize_opaque_pathname)},
      {&pattern.search_, text(init.search), {}, canonicalize_search},
      {&pattern.hash_, text(init.hash), {}, canonicalize_hash},
  };
  // Stops at the first component that fails, so later components are never compiled.
  for (const ComponentSource& source : sources) {
    if (auto failed = compile_into(source)) return std::unexpected(*failed);
  }
  return pattern;
}

// An absent host, port, query or fragment is matched as "", so a component pattern of "" only
// matches a URL lacking that part. The && chain stops at the first mismatch.
bool UrlPattern::test(const Url& url) const {
  return protocol_.matches(url.scheme) && username_.matches(url.username) && password_.matches(url.password) &&
         hostname_.matches(url.host.value_or("")) && port_.matches(url.port ? std::to_string(*url.port) : "") &&
         pathname_.matches(url.path) && search_.matches(url.query.value_or("")) &&
         hash_.matches(url.fragment.value_or(""));
}

} // namespace duskhaven::url
