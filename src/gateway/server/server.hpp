#pragma once
// The server task: the accept loop and one coroutine per connection.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "gateway/gateway.hpp"
#include "gateway/server/runtime.hpp"

namespace duskhaven::gateway {

// Accepts for the life of the process; an accept failure never ends it.
// Each accepted connection gets its own task on the next worker of `runtime`.
boost::asio::awaitable<void> run_gateway_server(boost::asio::ip::tcp::acceptor listener,
                                                std::shared_ptr<const GatewayState> state,
                                                Runtime& runtime);

} // namespace duskhaven::gateway
