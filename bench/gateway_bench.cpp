// gateway_bench serve <port>             serves the benchmark folder until killed
// gateway_bench decode <key> <count>     prints the median milliseconds of one decompression
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_assets.hpp"
#include "context/embedded_asset_store.hpp"
#include "gateway/gateway.hpp"
#include "gateway/runtime.hpp"

using namespace duskhaven;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto store = std::make_shared<const context::EmbeddedAssetStore>(context::bench_assets(),
                                                                   context::ContentSecurityPolicy{});
  if (mode == "serve" && argc == 3) {
    gateway::Runtime runtime;
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    if (auto started = gateway::start_gateway(runtime, store, {.port = port}); !started) {
      std::fprintf(stderr, "%s\n", started.error().message.c_str());
      return 1;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (mode == "decode" && argc == 4) {
    std::vector<double> milliseconds;
    for (int i = 0, count = std::atoi(argv[3]); i < count; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!store->fetch(argv[2])) return 1;
      milliseconds.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(milliseconds.begin(), milliseconds.begin() + milliseconds.size() / 2, milliseconds.end());
    std::printf("%.3f\n", milliseconds[milliseconds.size() / 2]);
    return 0;
  }
  std::fprintf(stderr, "usage: gateway_bench serve <port> | decode <key> <count>\n");
  return 2;
}
