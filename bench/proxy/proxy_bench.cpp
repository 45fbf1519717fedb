// Runs the gateway on a port in front of a given service origin until killed.
// Usage: proxy_bench <port> <service origin> [workers]
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "gateway/gateway.hpp"
#include "gateway/server/runtime.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <port> <service origin> [workers]\n", argv[0]);
    return 2;
  }
  using namespace duskhaven::gateway;
  const unsigned workers = argc > 3 ? static_cast<unsigned>(std::stoul(argv[3])) : std::thread::hardware_concurrency();
  Runtime runtime(workers);
  // Only service paths are requested, so no asset store is needed.
  auto started = start_gateway(runtime, nullptr,
                               {.port = static_cast<std::uint16_t>(std::stoul(argv[1])), .service_origin = argv[2]});
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().message.c_str());
    return 1;
  }
  for (;;) ::pause();
}
