/*
 * Works out from environment variables which proxy, if any, the service's HTTPS origin is reached
 * through. `from` picks the first non-empty proxy variable, turns its value into a `ProxyEndpoint`
 * or records why it cannot be used, and splits the exclusion list into lower-cased host suffixes.
 * `proxy_for` then checks a host against those exclusions before handing back the endpoint or the
 * recorded problem. `from_process` runs the same steps over `getenv`.
 */
#include "gateway/upstream/proxy_environment.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "url/url.hpp"

namespace duskhaven::gateway {
namespace {

struct Setting {
  const char* variable;
  std::string value;
};

// Names are tried in the order given. An empty value counts as unset, so HTTPS_PROXY="" falls
// through to https_proxy.
std::optional<Setting> first_set(const ProxyEnvironment::Lookup& lookup, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup(name); value && !value->empty()) return Setting{name, std::move(*value)};
  }
  return std::nullopt;
}

// Strips brackets only when both ends carry one: "[::1]" becomes "::1", while "[::1" stays as it
// is.
std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Only a '%' followed by two hex digits is decoded: "p%40ss" becomes "p@ss". A stray "%" or "%zz"
// is kept literally.
std::string percent_decoded(std::string_view text) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      decoded += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

struct SchemeRow {
  std::string_view name;
  ProxyScheme scheme;
  std::uint16_t default_port;
};

constexpr SchemeRow PROXY_SCHEMES[] = {
    {"http", ProxyScheme::http, 80},
    {"https", ProxyScheme::https, 443},
    {"socks5", ProxyScheme::socks5, 1080},
    {"socks5h", ProxyScheme::socks5h, 1080},
};

// A proxy URL; without a scheme it is taken as "http://".
std::expected<ProxyEndpoint, std::string> parse_proxy(const std::string& value) {
  const std::string text = value.find("://") == std::string::npos ? "http://" + value : value;
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message);
  const auto row = std::ranges::find(PROXY_SCHEMES, parsed->scheme, &SchemeRow::name);
  // The error names only the scheme, not the whole value, which may hold a password.
  if (row == std::end(PROXY_SCHEMES)) return std::unexpected("unsupported scheme \"" + parsed->scheme + "\"");
  if (!parsed->host || parsed->host->empty()) return std::unexpected("no host");
  ProxyEndpoint endpoint{row->scheme, std::string(unbracketed(*parsed->host)), parsed->port.value_or(row->default_port),
                         std::nullopt};
  if (!parsed->username.empty() || !parsed->password.empty())
    endpoint.credentials = ProxyCredentials{percent_decoded(parsed->username), percent_decoded(parsed->password)};
  return endpoint;
}

// Lower-cases ASCII letters only, whatever the locale.
std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](char c) { return static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c); });
  return out;
}

// Splits on commas and trims spaces and tabs. A leading "*." or "." is dropped, so "*.example.com"
// and ".example.com" both become "example.com". Entries left empty are skipped.
std::vector<std::string> parse_no_proxy(std::string_view list) {
  std::vector<std::string> entries;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    if (entry.starts_with("*.")) entry.remove_prefix(1);
    if (entry.starts_with(".")) entry.remove_prefix(1);
    if (!entry.empty()) entries.push_back(lowered(unbracketed(entry)));
  }
  return entries;
}

} // namespace

// EVP_EncodeBlock writes 4 characters per started group of 3 bytes, then a NUL, hence the size.
// For "u:p" that is 4*((3+2)/3)+1 = 5 bytes, and the returned length of 4 cuts off the NUL.
std::string basic_authorization(const ProxyCredentials& credentials) {
  const std::string text = credentials.username + ":" + credentials.password;
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return "Basic " + encoded;
}

ProxyEnvironment ProxyEnvironment::from(const Lookup& lookup) {
  ProxyEnvironment environment;
  // The setting is chosen before it is parsed. An unusable HTTPS_PROXY therefore stays the setting
  // rather than falling back to ALL_PROXY.
  auto setting = first_set(lookup, {"HTTPS_PROXY", "https_proxy"});
  if (!setting) setting = first_set(lookup, {"ALL_PROXY", "all_proxy"});
  if (setting) {
    auto proxy = parse_proxy(setting->value);
    if (proxy)
      environment.proxy_ = std::move(*proxy);
    else
      environment.unusable_ = UnusableProxy{setting->variable, std::move(proxy.error())};
  }
  // The exclusions are read even when no proxy is set; proxy_for then never consults them.
  if (auto no_proxy = first_set(lookup, {"NO_PROXY", "no_proxy"})) environment.no_proxy_ = parse_no_proxy(no_proxy->value);
  return environment;
}

ProxyEnvironment ProxyEnvironment::from_process() {
  auto environment = from([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  });
  // Only the variable's name and the problem are printed, never its value.
  if (const auto& unusable = environment.unusable_) {
    std::fprintf(stderr, "Varnholt desktop gateway cannot use the proxy in %s: %s\n", unusable->variable.c_str(),
                 unusable->problem.c_str());
  }
  return environment;
}

ProxyRoute ProxyEnvironment::proxy_for(std::string_view host) const {
  // With no setting at all, every host goes direct: a value holding an empty optional.
  if (!proxy_ && !unusable_) return std::nullopt;
  const std::string target = lowered(unbracketed(host));
  // An entry matches "*", the exact host, or a suffix at a label boundary. With "example.com" (11
  // characters), "api.example.com" (15) has '.' at index 15-11-1 = 3 and matches, while
  // "badexample.com" has 'd' there and does not.
  for (const auto& entry : no_proxy_) {
    if (entry == "*" || target == entry ||
        (target.size() > entry.size() && target.ends_with(entry) && target[target.size() - entry.size() - 1] == '.'))
      return std::nullopt;
  }
  // Exclusions are checked first, so an excluded host still goes direct when the setting is
  // unusable.
  if (unusable_) return std::unexpected(*unusable_);
  return proxy_;
}

} // namespace duskhaven::gateway
