#pragma once
// The one upstream HTTP client of the gateway: HTTPS to the service, pooled connections.
#include <boost/asio/any_io_executor.hpp>

#include <expected>
#include <memory>
#include <string>

namespace duskhaven::gateway {

class UpstreamClient {
 public:
  // Builds the TLS context with the system's trusted roots; fails with a display text.
  static std::expected<std::shared_ptr<UpstreamClient>, std::string> create(
      boost::asio::any_io_executor executor);

  virtual ~UpstreamClient() = default;
};

} // namespace duskhaven::gateway
