/*
 * Reads the proxy settings from an environment lookup once, keeping one parsed HTTP proxy endpoint
 * and a list of lower-cased NO_PROXY host suffixes. proxy_for then checks each host against that
 * list and answers with the stored endpoint or with none. The lookup is injected, so tests can
 * pass a map while the process passes getenv.
 */
#include "gateway/proxy_environment.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>

#include "url/url.hpp"

namespace duskhaven::gateway {
namespace {

// An empty value counts as unset: HTTPS_PROXY="" falls through to https_proxy.
std::optional<std::string> first_set(const ProxyEnvironment::Lookup& lookup,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded: "p%40ss" becomes "p@ss", while "a%zz"
    // stays as it is.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string basic_authorization(const std::string& credentials) {
  // EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, plus a NUL: 5 bytes need
  // 4*((5+2)/3)+1 = 9, and the call returns 8, so the resize drops the NUL.
  std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(credentials.data()),
                                     static_cast<int>(credentials.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

// A proxy URL; without a scheme it is taken as "http://". Only plain HTTP proxies tunnel here.
std::optional<ProxyEndpoint> parse_proxy(const std::string& value) {
  const std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  auto parsed = url::parse(text);
  if (!parsed || parsed->scheme != "http" || !parsed->host || parsed->host->empty()) return std::nullopt;
  ProxyEndpoint endpoint{std::string(unbracketed(*parsed->host)), parsed->port.value_or(80), std::nullopt};
  // Credentials are encoded when either part is present, so "user@host" yields "user:" encoded.
  if (!parsed->username.empty() || !parsed->password.empty()) {
    endpoint.authorization =
        basic_authorization(percent_decoded(parsed->username) + ":" + percent_decoded(parsed->password));
  }
  return endpoint;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); });
  return out;
}

std::vector<std::string> parse_no_proxy(std::string_view list) {
  std::vector<std::string> entries;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    // "*.example.com" loses the star here and its dot on the next line, so it ends up as
    // "example.com", the same as ".example.com".
    if (entry.starts_with("*.")) entry.remove_prefix(1);
    if (entry.starts_with(".")) entry.remove_prefix(1);
    if (!entry.empty()) entries.push_back(lowered(unbracketed(entry)));
  }
  return entries;
}

} // namespace

ProxyEnvironment ProxyEnvironment::from(const Lookup& lookup) {
  ProxyEnvironment environment;
  // Within one pair the first non-empty name wins even if it fails to parse, so an unusable
  // HTTPS_PROXY hides https_proxy; ALL_PROXY is still tried after it.
  for (const auto& names : {std::initializer_list<const char*>{"HTTPS_PROXY", "https_proxy"},
                            std::initializer_list<const char*>{"ALL_PROXY", "all_proxy"}}) {
    if (auto value = first_set(lookup, names)) {
      environment.proxy_ = parse_proxy(*value);
      if (environment.proxy_) break;
    }
  }
  if (auto no_proxy = first_set(lookup, {"NO_PROXY", "no_proxy"})) environment.no_proxy_ = parse_no_proxy(*no_proxy);
  return environment;
}

ProxyEnvironment ProxyEnvironment::from_process() {
  return from([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
}

std::optional<ProxyEndpoint> ProxyEnvironment::proxy_for(std::string_view host) const {
  if (!proxy_) return std::nullopt;
  const std::string target = lowered(unbracketed(host));
  for (const auto& entry : no_proxy_) {
    // An entry matches the host itself or a subdomain at a dot boundary: "example.com" excludes
    // "api.example.com" but not "badexample.com"; "*" excludes every host.
    if (entry == "*" || target == entry ||
        (target.size() > entry.size() && target.ends_with(entry) && target[target.size() - entry.size() - 1] == '.'))
      return std::nullopt;
  }
  return proxy_;
}

} // namespace duskhaven::gateway
