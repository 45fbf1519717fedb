// gateway_bench serve <port> <workers>   serves the benchmark folder until killed
// gateway_bench decode <key>             prints the median CPU microseconds of one decompression
#include <time.h>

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
#include "gateway/server/runtime.hpp"

using namespace duskhaven;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto store = std::make_shared<const context::EmbeddedAssetStore>(context::bench_assets(),
                                                                   context::ContentSecurityPolicy{});
  if (mode == "serve" && argc == 4) {
    gateway::Runtime runtime(static_cast<unsigned>(std::atoi(argv[3])));
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    if (auto started = gateway::start_gateway(runtime, store, {.port = port}); !started) {
      std::fprintf(stderr, "%s\n", started.error().message.c_str());
      return 1;
    }
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (mode == "decode" && argc == 3) {
    // Decodes for about a second of this thread's CPU time, at least 5 times, with the allocator
    // set as the gateway sets it.
    gateway::keep_large_buffers_in_heap();
    auto cpu_now = [] {
      timespec now{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
    };
    std::vector<double> microseconds;
    for (double spent = 0; spent < 1e6 || microseconds.size() < 5; spent += microseconds.back()) {
      const double start = cpu_now();
      if (!store->fetch(argv[2])) return 1;
      microseconds.push_back(cpu_now() - start);
    }
    std::nth_element(microseconds.begin(), microseconds.begin() + microseconds.size() / 2, microseconds.end());
    std::printf("%.1f\n", microseconds[microseconds.size() / 2]);
    return 0;
  }
  std::fprintf(stderr, "usage: gateway_bench serve <port> <workers> | decode <key>\n");
  return 2;
}
