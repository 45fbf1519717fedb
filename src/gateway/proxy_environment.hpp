#pragma once
// The proxy that the process environment names for the service's HTTPS origin.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duskhaven::gateway {

struct ProxyEndpoint {
  std::string host;                          // without brackets around an IPv6 address
  std::uint16_t port = 0;
  std::optional<std::string> authorization;  // Proxy-Authorization value from the URL's user and password
};

class ProxyEnvironment {
 public:
  using Lookup = std::function<std::optional<std::string>(const char* name)>;

  // HTTPS_PROXY, else https_proxy, else ALL_PROXY, else all_proxy; exclusions from NO_PROXY,
  // else no_proxy. Empty or unusable values count as unset.
  static ProxyEnvironment from(const Lookup& lookup);
  static ProxyEnvironment from_process();

  // The proxy to tunnel through for `host` (a URL host, lower case), or none for a direct connection.
  std::optional<ProxyEndpoint> proxy_for(std::string_view host) const;

 private:
  std::optional<ProxyEndpoint> proxy_;
  std::vector<std::string> no_proxy_;
};

} // namespace duskhaven::gateway
