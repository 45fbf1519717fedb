#pragma once
// The server task: the accept loop and one coroutine per connection.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <memory>

#include "gateway/gateway.hpp"

namespace duskhaven::gateway {

// Accepts for the life of the process; an accept failure never ends it.
boost::asio::awaitable<void> run_gateway_server(boost::asio::ip::tcp::acceptor listener,
                                                std::shared_ptr<const GatewayState> state);

} // namespace duskhaven::gateway
