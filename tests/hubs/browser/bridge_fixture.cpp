// Runs the gateway in front of the TLS WebSocket test service for a real browser, prints the
// gateway's port and serves until its standard input closes.
//   bridge_fixture service       the service is up (it obeys the test service's commands)
//   bridge_fixture unreachable   nothing listens where the service should be
#include <boost/asio/ip/tcp.hpp>

#include <iostream>
#include <memory>
#include <string>

#include "test_certificate.hpp"
#include "test_support.hpp"
#include "ws_test_service.hpp"

using namespace duskhaven::gateway;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "service";
  testing::localhost_certificate().trust_through_ssl_cert_file();
  std::unique_ptr<testing::WsTestService> service;
  std::string ws_origin;
  if (mode == "service") {
    service = std::make_unique<testing::WsTestService>();
    ws_origin = service->ws_origin();
  } else {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor probe{context, {boost::asio::ip::address_v4::loopback(), 0}};
    ws_origin = "wss://localhost:" + std::to_string(probe.local_endpoint().port());
  }
  testing::RunningGateway gateway{
      std::make_shared<testing::FakeAssetStore>(std::map<std::string, std::string, std::less<>>{
          {"/index.html", "<!doctype html><title>hubs</title>"}}),
      GatewayConfig{.port = 0, .service_origin = "https://localhost", .service_ws_origin = ws_origin}};
  std::cout << gateway.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}
