// Which proxy the environment names for the service, and which hosts NO_PROXY exempts.
#include <gtest/gtest.h>

#include <map>

#include "gateway/upstream/proxy_environment.hpp"

namespace duskhaven::gateway {
namespace {

using Environment = std::map<std::string, std::string>;

ProxyEnvironment from(const Environment& variables) {
  return ProxyEnvironment::from([&](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  });
}

std::string describe(const ProxyRoute& route) {
  if (!route) return "unusable " + route.error().variable + ": " + route.error().problem;
  if (!*route) return "direct";
  const auto& proxy = **route;
  static constexpr const char* schemes[] = {"http", "https", "socks5", "socks5h"};
  return std::string(schemes[static_cast<int>(proxy.scheme)]) + " " + proxy.host + ":" + std::to_string(proxy.port) +
         (proxy.credentials ? " " + basic_authorization(*proxy.credentials) : "");
}

TEST(ProxyEnvironment, ChoosesTheVariableByPrecedence) {
  const struct {
    Environment variables;
    const char* expected;
  } cases[] = {
      {{}, "direct"},
      {{{"HTTPS_PROXY", "http://upper:3128"}, {"https_proxy", "http://lower:3128"}}, "http upper:3128"},
      {{{"https_proxy", "lower:8080"}, {"ALL_PROXY", "http://all:1"}}, "http lower:8080"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower"}}, "http lower:80"},
      {{{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://other:2"}}, "http all:1"},
      {{{"all_proxy", "http://other:2"}}, "http other:2"},
      {{{"HTTP_PROXY", "http://plain:1"}}, "direct"},
      {{{"HTTPS_PROXY", "http://[::1]:3128"}}, "http ::1:3128"},
      {{{"HTTPS_PROXY", "http://user:p%40ss@proxy.test:3128/"}}, "http proxy.test:3128 Basic dXNlcjpwQHNz"},
      {{{"HTTPS_PROXY", "http://user@proxy.test:3128"}}, "http proxy.test:3128 Basic dXNlcjo="},
      // The first variable that is set decides, even when it names no usable proxy.
      {{{"HTTPS_PROXY", "ftp://proxy.test"}, {"ALL_PROXY", "http://all:1"}}, "unusable HTTPS_PROXY: unsupported scheme \"ftp\""},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(from(c.variables).proxy_for("service.test")), c.expected);
}

TEST(ProxyEnvironment, ReadsTheProxyKindAndCredentialsFromTheUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://proxy.test", "https proxy.test:443"},
      {"HTTPS://Proxy.Test:8443", "https proxy.test:8443"},
      {"socks5://proxy.test", "socks5 proxy.test:1080"},
      {"socks5h://proxy.test:9050", "socks5h proxy.test:9050"},
      {"SOCKS5H://[::1]", "socks5h ::1:1080"},
      {"socks5://us%65r:p%3Ass@127.0.0.1:1", "socks5 127.0.0.1:1 Basic dXNlcjpwOnNz"},  // user:p:ss
      {"socks5h://:secret@proxy.test", "socks5h proxy.test:1080 Basic OnNlY3JldA=="},
      {"socks4://proxy.test", "unusable ALL_PROXY: unsupported scheme \"socks4\""},
      {"http://proxy test:1", "unusable ALL_PROXY: forbidden code point in host"},
      {"http://proxy.test:99999", "unusable ALL_PROXY: invalid port number"},
      {"socks5://", "unusable ALL_PROXY: no host"},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(describe(from({{"ALL_PROXY", value}}).proxy_for("service.test")), expected) << value;
}

TEST(ProxyEnvironment, NoProxyExemptsHostsAndTheirSubdomains) {
  const struct {
    const char* no_proxy;
    const char* host;
    bool direct;
  } cases[] = {
      {"service.test", "service.test", true},
      {"service.test", "api.service.test", true},
      {"service.test", "myservice.test", false},
      {".service.test", "api.service.test", true},
      {"*.service.test", "api.service.test", true},
      {"other.test, SERVICE.test", "service.test", true},
      {"other.test,,", "service.test", false},
      {"*", "service.test", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"::1", "[::1]", true},
      {"127.0.0.1", "localhost", false},
  };
  for (const auto& c : cases) {
    for (const char* name : {"NO_PROXY", "no_proxy"}) {
      const auto proxies = from({{"HTTPS_PROXY", "http://proxy.test:3128"}, {name, c.no_proxy}});
      EXPECT_EQ(describe(proxies.proxy_for(c.host)) == "direct", c.direct) << name << "=" << c.no_proxy << " " << c.host;
    }
  }
  const auto upper_first = from({{"HTTPS_PROXY", "http://proxy.test"}, {"NO_PROXY", "a.test"}, {"no_proxy", "service.test"}});
  EXPECT_EQ(describe(upper_first.proxy_for("service.test")), "http proxy.test:80");
  // An exempted host goes direct even when the proxy setting is unusable.
  const auto unusable = from({{"HTTPS_PROXY", "ftp://proxy.test"}, {"NO_PROXY", "service.test"}});
  EXPECT_EQ(describe(unusable.proxy_for("service.test")), "direct");
  EXPECT_EQ(describe(unusable.proxy_for("other.test")), "unusable HTTPS_PROXY: unsupported scheme \"ftp\"");
}

} // namespace
} // namespace duskhaven::gateway
