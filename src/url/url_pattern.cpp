#include "url/url_pattern.hpp"

#include "url/component_encoders.hpp"
#include "url/schemes.hpp"

namespace duskhaven::url {
namespace {

bool matches_special_scheme(const PatternComponent& protocol) {
  for (const char* scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    if (protocol.matches(scheme)) return true;
  }
  return false;
}

} // namespace

std::expected<UrlPattern, ParseError> UrlPattern::create(const UrlPatternInit& init) {
  const auto text = [](const std::optional<std::string>& component) { return component.value_or("*"); };
  const std::string protocol = text(init.protocol);
  std::string port = text(init.port);
  if (default_port(protocol) && port == std::to_string(*default_port(protocol))) port.clear();

  UrlPattern pattern;
  const auto compile = [](PatternComponent& target, const std::string& source, const ComponentOptions& options,
                          const ComponentEncoder& encode) -> std::optional<ParseError> {
    auto component = PatternComponent::compile(source, options, encode);
    if (!component) return component.error();
    target = std::move(*component);
    return std::nullopt;
  };
  const auto encode_port = [&protocol](std::string_view value) { return canonicalize_port(value, protocol); };
  if (auto failed = compile(pattern.protocol_, protocol, {}, canonicalize_protocol)) return std::unexpected(*failed);
  const bool special = matches_special_scheme(pattern.protocol_);
  const ComponentOptions pathname_options = special ? ComponentOptions{"/", "/"} : ComponentOptions{};
  const ComponentEncoder pathname_encoder = special ? ComponentEncoder(canonicalize_pathname)
                                                    : ComponentEncoder(canonicalize_opaque_pathname);
  for (auto [target, source, options, encode] : {
           std::tuple{&pattern.username_, text(init.username), ComponentOptions{}, ComponentEncoder(canonicalize_userinfo)},
           std::tuple{&pattern.password_, text(init.password), ComponentOptions{}, ComponentEncoder(canonicalize_userinfo)},
           std::tuple{&pattern.hostname_, text(init.hostname), ComponentOptions{".", ""}, ComponentEncoder(canonicalize_hostname)},
           std::tuple{&pattern.port_, port, ComponentOptions{}, ComponentEncoder(encode_port)},
           std::tuple{&pattern.pathname_, text(init.pathname), pathname_options, pathname_encoder},
           std::tuple{&pattern.search_, text(init.search), ComponentOptions{}, ComponentEncoder(canonicalize_search)},
           std::tuple{&pattern.hash_, text(init.hash), ComponentOptions{}, ComponentEncoder(canonicalize_hash)},
       }) {
    if (auto failed = compile(*target, source, options, encode)) return std::unexpected(*failed);
  }
  return pattern;
}

bool UrlPattern::test(const Url& url) const {
  return protocol_.matches(url.scheme) && username_.matches(url.username) && password_.matches(url.password) &&
         hostname_.matches(url.host.value_or("")) && port_.matches(url.port ? std::to_string(*url.port) : "") &&
         pathname_.matches(url.path) && search_.matches(url.query.value_or("")) &&
         hash_.matches(url.fragment.value_or(""));
}

} // namespace duskhaven::url
