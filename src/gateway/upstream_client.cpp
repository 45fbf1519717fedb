/*
 * Creates the shared upstream client; this body always answers success and never fails.
 */
#include "gateway/upstream_client.hpp"

namespace duskhaven::gateway {

std::expected<std::shared_ptr<UpstreamClient>, std::string> UpstreamClient::create(
    boost::asio::any_io_executor) {
  return std::make_shared<UpstreamClient>();
}

} // namespace duskhaven::gateway
