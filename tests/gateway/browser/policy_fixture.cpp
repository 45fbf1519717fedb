// Serves the policy test folder through the gateway for a real browser, prints the gateway's
// port and serves until its standard input closes.
#include <iostream>
#include <memory>
#include <string>

#include "context/embedded_asset_store.hpp"
#include "gateway/gateway.hpp"
#include "gateway/server/runtime.hpp"
#include "policy_web_assets.hpp"

using namespace duskhaven;

int main() {
  gateway::Runtime runtime{2};
  auto started = gateway::start_gateway(
      runtime,
      std::make_shared<const context::EmbeddedAssetStore>(context::policy_web_assets(),
                                                          context::ContentSecurityPolicy{}),
      {.port = 0});
  if (!started) {
    std::cerr << started.error().message << '\n';
    return 1;
  }
  std::cout << started->substr(started->rfind(':') + 1) << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
}
