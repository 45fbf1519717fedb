// Which proxy the environment names for the service, and which hosts NO_PROXY exempts.
#include <gtest/gtest.h>

#include <map>

#include "gateway/proxy_environment.hpp"

namespace duskhaven::gateway {
namespace {

using Environment = std::map<std::string, std::string>;

ProxyEnvironment from(const Environment& variables) {
  return ProxyEnvironment::from([&](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    return found == variables.end() ? std::nullopt : std::optional(found->second);
  });
}

std::string describe(const std::optional<ProxyEndpoint>& proxy) {
  if (!proxy) return "direct";
  return proxy->host + ":" + std::to_string(proxy->port) + (proxy->authorization ? " " + *proxy->authorization : "");
}

TEST(ProxyEnvironment, ChoosesTheVariableByPrecedence) {
  const struct {
    Environment variables;
    const char* expected;
  } cases[] = {
      {{}, "direct"},
      {{{"HTTPS_PROXY", "http://upper:3128"}, {"https_proxy", "http://lower:3128"}}, "upper:3128"},
      {{{"https_proxy", "lower:8080"}, {"ALL_PROXY", "http://all:1"}}, "lower:8080"},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", "http://lower"}}, "lower:80"},
      {{{"ALL_PROXY", "http://all:1"}, {"all_proxy", "http://other:2"}}, "all:1"},
      {{{"all_proxy", "http://other:2"}}, "other:2"},
      {{{"HTTP_PROXY", "http://plain:1"}}, "direct"},
      {{{"HTTPS_PROXY", "socks5://s:1080"}, {"ALL_PROXY", "http://all:1"}}, "all:1"},
      {{{"HTTPS_PROXY", "http://[::1]:3128"}}, "::1:3128"},
      {{{"HTTPS_PROXY", "http://user:p%40ss@proxy.test:3128/"}}, "proxy.test:3128 Basic dXNlcjpwQHNz"},
      {{{"HTTPS_PROXY", "http://user@proxy.test:3128"}}, "proxy.test:3128 Basic dXNlcjo="},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(from(c.variables).proxy_for("service.test")), c.expected);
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
      EXPECT_EQ(!proxies.proxy_for(c.host), c.direct) << name << "=" << c.no_proxy << " " << c.host;
    }
  }
  const auto upper_first = from({{"HTTPS_PROXY", "http://proxy.test"}, {"NO_PROXY", "a.test"}, {"no_proxy", "service.test"}});
  EXPECT_TRUE(upper_first.proxy_for("service.test"));
}

} // namespace
} // namespace duskhaven::gateway
