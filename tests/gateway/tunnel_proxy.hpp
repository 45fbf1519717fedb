#pragma once
// A plain-HTTP proxy on 127.0.0.1 that opens CONNECT tunnels and records what it was asked.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/runtime.hpp"

namespace duskhaven::gateway::testing {

class TunnelProxy {
 public:
  TunnelProxy();
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  struct Request {
    std::string method, target, authorization;
  };
  std::vector<Request> requests() const;

  struct State {
    mutable std::mutex mutex;
    std::vector<Request> requests;
  };

 private:
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::uint16_t port_ = 0;
  Runtime runtime_{1};  // last: stopped first
};

} // namespace duskhaven::gateway::testing
