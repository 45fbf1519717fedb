#pragma once
// The proxy that the process environment names for the service's HTTPS origin.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duskhaven::gateway {

enum class ProxyScheme {
  http,     // CONNECT over plain TCP
  https,    // CONNECT over TLS to the proxy
  socks5,   // SOCKS5, the name looked up here
  socks5h,  // SOCKS5, the name looked up by the proxy
};

struct ProxyCredentials {
  std::string username;  // percent-decoded from the URL
  std::string password;
};

struct ProxyEndpoint {
  ProxyScheme scheme = ProxyScheme::http;
  std::string host;  // without brackets around an IPv6 address
  std::uint16_t port = 0;
  std::optional<ProxyCredentials> credentials;
};

// A proxy setting that names no proxy this client can use: requests it applies to fail.
struct UnusableProxy {
  std::string variable;  // e.g. "HTTPS_PROXY"
  std::string problem;   // never the value itself, which may hold a password
};

// Where requests to one host go: directly (no endpoint), through the endpoint, or nowhere.
using ProxyRoute = std::expected<std::optional<ProxyEndpoint>, UnusableProxy>;

// "Basic " and the base64 of "username:password", for Proxy-Authorization.
std::string basic_authorization(const ProxyCredentials& credentials);

class ProxyEnvironment {
 public:
  using Lookup = std::function<std::optional<std::string>(const char* name)>;

  // HTTPS_PROXY, else https_proxy, else ALL_PROXY, else all_proxy: the first that is set and not
  // empty is the setting, usable or not. Exclusions from NO_PROXY, else no_proxy.
  static ProxyEnvironment from(const Lookup& lookup);
  // The same from the process environment; an unusable setting is reported on standard error.
  static ProxyEnvironment from_process();

  // The route for `host` (a URL host, lower case).
  ProxyRoute proxy_for(std::string_view host) const;

 private:
  std::optional<ProxyEndpoint> proxy_;
  std::optional<UnusableProxy> unusable_;
  std::vector<std::string> no_proxy_;
};

} // namespace duskhaven::gateway
