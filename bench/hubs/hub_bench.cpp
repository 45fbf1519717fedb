// Benchmark tools for the hub bridge; bench/hubs/run.sh drives them.
//   hub_bench echo <port> <cert.pem> <key.pem>     TLS WebSocket echo service; on the path
//                                                  STALL_PATH it reads nothing
//   hub_bench gateway <ws origin>                  the gateway in front of it; prints its port
//   hub_bench load <port> <conns> <bytes> <secs>   opens the connections, each with one round
//                                                  trip, prints "open", and once a line comes on
//                                                  standard input makes round trips on all of
//                                                  them for secs; prints "<round trips> <per
//                                                  second> <p99 ms>"
//   hub_bench trips <port> <bytes> <count>         the same on one connection, for count round trips
//   hub_bench idle <port> <conns> <bytes>          opens connections one after another, each
//                                                  with one round trip of that size, and holds
//                                                  them; prints "ready <seconds taken>"
//   hub_bench flood <port> <secs>                  pings through a bridge whose service reads
//                                                  nothing, reading what comes back; then holds
//                                                  it and prints "flooded <pings sent>"
// The holding modes keep their connections until their standard input closes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/gateway.hpp"
#include "gateway/server/runtime.hpp"
#include "test_support.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr unsigned THREADS = 2;
constexpr std::string_view STALL_PATH = "/hubs/stall";

// One event loop per thread; connections spread over them in turn.
struct Loops {
  std::deque<asio::io_context> contexts;
  std::vector<std::jthread> threads;
  std::size_t next = 0;
  Loops() {
    for (unsigned i = 0; i < THREADS; ++i) contexts.emplace_back(1);
  }
  asio::io_context& pick() { return contexts[next++ % contexts.size()]; }
  void run() {
    for (auto& context : contexts) threads.emplace_back([&context] {
      auto guard = asio::make_work_guard(context);
      context.run();
    });
  }
  // Runs the loops until their work is done.
  void drain() {
    for (auto& context : contexts) threads.emplace_back([&context] {
      context.restart();
      context.run();
    });
    threads.clear();  // joins
  }
};

asio::awaitable<void> echo_connection(tcp::socket socket, asio::ssl::context& tls) {
  socket.set_option(tcp::no_delay(true));
  websocket::stream<asio::ssl::stream<beast::tcp_stream>> ws{beast::tcp_stream{std::move(socket)}, tls};
  if (auto [ec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server, use_tuple); ec)
    co_return;
  ws.read_message_max(64 * 1024 * 1024);
  ws.auto_fragment(false);
  beast::flat_buffer buffer;
  beast::http::request<beast::http::empty_body> request;
  if (auto [ec, n] = co_await beast::http::async_read(ws.next_layer(), buffer, request, use_tuple); ec) co_return;
  if (auto [ec] = co_await ws.async_accept(request, use_tuple); ec) co_return;
  if (request.target() == STALL_PATH) {
    asio::steady_timer never{ws.get_executor(), asio::steady_timer::time_point::max()};
    co_await never.async_wait(use_tuple);
    co_return;
  }
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) co_return;
    ws.text(ws.got_text());
    if (auto [wec, w] = co_await ws.async_write(buffer.data(), use_tuple); wec) co_return;
    buffer.consume(buffer.size());
  }
}

int echo(std::uint16_t port, const std::string& certificate, const std::string& key) {
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tls.use_certificate_chain_file(certificate);
  tls.use_private_key_file(key, asio::ssl::context::pem);
  Loops loops;
  asio::io_context accepting;
  tcp::acceptor acceptor{accepting, {asio::ip::address_v4::loopback(), port}};
  asio::co_spawn(accepting, [&]() -> asio::awaitable<void> {
    for (;;) {
      auto& context = loops.pick();
      auto [ec, socket] = co_await acceptor.async_accept(context, use_tuple);
      if (ec) continue;
      asio::co_spawn(context, echo_connection(std::move(socket), tls), asio::detached);
    }
  }, asio::detached);
  loops.run();
  accepting.run();
  return 0;
}

void hold_until_input_ends() {
  std::string line;
  while (std::getline(std::cin, line)) {
  }
}

int gateway(const std::string& ws_origin) {
  duskhaven::gateway::Runtime runtime{THREADS};
  auto assets = std::make_shared<duskhaven::gateway::testing::FakeAssetStore>(
      std::map<std::string, std::string, std::less<>>{});
  auto started = duskhaven::gateway::start_gateway(
      runtime, assets, {.port = 0, .service_origin = "https://localhost", .service_ws_origin = ws_origin});
  if (!started) {
    std::cerr << started.error().message << "\n";
    return 1;
  }
  std::cout << started->substr(started->rfind(':') + 1) << std::endl;
  hold_until_input_ends();
  return 0;
}

using ClientSocket = websocket::stream<beast::tcp_stream>;

asio::awaitable<std::unique_ptr<ClientSocket>> open_client(std::uint16_t port, std::string_view path = "/hubs/bench") {
  auto ws = std::make_unique<ClientSocket>(co_await asio::this_coro::executor);
  co_await beast::get_lowest_layer(*ws).async_connect(tcp::endpoint{asio::ip::address_v4::loopback(), port},
                                                     asio::use_awaitable);
  beast::get_lowest_layer(*ws).socket().set_option(tcp::no_delay(true));
  ws->read_message_max(64 * 1024 * 1024);
  ws->auto_fragment(false);
  ws->binary(true);
  co_await ws->async_handshake("127.0.0.1:" + std::to_string(port), path, asio::use_awaitable);
  co_return ws;
}

void report_failure(std::exception_ptr failure) {
  if (failure) std::cerr << "a bench connection failed\n";
}

asio::awaitable<void> round_trip(ClientSocket& ws, const std::string& payload, beast::flat_buffer& buffer) {
  co_await ws.async_write(asio::buffer(payload), asio::use_awaitable);
  co_await ws.async_read(buffer, asio::use_awaitable);
  buffer.consume(buffer.size());
}

// Opens the connections spread over the loops, each with one round trip, so that their bridges
// are set up at both ends.
std::vector<std::unique_ptr<ClientSocket>> open_connections(Loops& loops, std::uint16_t port, int count,
                                                            const std::string& payload) {
  std::vector<std::unique_ptr<ClientSocket>> opened(count);
  for (int i = 0; i < count; ++i)
    asio::co_spawn(loops.pick(), [&, i]() -> asio::awaitable<void> {
      auto ws = co_await open_client(port);
      beast::flat_buffer buffer;
      co_await round_trip(*ws, payload, buffer);
      opened[i] = std::move(ws);
    }, report_failure);
  loops.drain();
  return opened;
}

struct Latencies {
  std::mutex mutex;
  std::vector<double> ms;
};

// Round trips on one connection until the time is up or it has made its count.
asio::awaitable<void> round_trips(ClientSocket& ws, const std::string& payload, Clock::time_point until,
                                  std::size_t count, Latencies& results) {
  beast::flat_buffer buffer;
  std::vector<double> mine;
  while (mine.size() < count && Clock::now() < until) {
    const auto start = Clock::now();
    co_await round_trip(ws, payload, buffer);
    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::lock_guard lock{results.mutex};
  results.ms.insert(results.ms.end(), mine.begin(), mine.end());
}

// Opens the connections, waits for a line on standard input, then makes round trips on all of
// them for `seconds` or `count` round trips each, whichever ends first.
int load(std::uint16_t port, int connections, std::size_t bytes, std::chrono::seconds seconds, std::size_t count) {
  Loops loops;
  const std::string payload(bytes, 'm');
  auto opened = open_connections(loops, port, connections, payload);
  if (std::ranges::any_of(opened, [](const auto& ws) { return ws == nullptr; })) return 1;
  std::printf("open\n");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);

  Latencies results;
  const auto start = Clock::now();
  for (auto& ws : opened)
    asio::co_spawn(ws->get_executor(), round_trips(*ws, payload, start + seconds, count, results), report_failure);
  loops.drain();
  const std::chrono::duration<double> elapsed = Clock::now() - start;
  auto& ms = results.ms;
  if (ms.empty()) return 1;
  std::ranges::sort(ms);
  const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("%zu %.0f %.3f\n", ms.size(), static_cast<double>(ms.size()) / elapsed.count(), p99);
  std::fflush(stdout);
  hold_until_input_ends();
  return 0;
}

int idle(std::uint16_t port, int connections, std::size_t bytes) {
  asio::io_context context;
  std::vector<std::unique_ptr<ClientSocket>> held;
  const auto start = Clock::now();
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    const std::string payload(bytes, 'x');
    for (int i = 0; i < connections; ++i) {
      auto ws = co_await open_client(port);
      // One round trip, so the bridge is set up at both ends before it counts as open.
      beast::flat_buffer buffer;
      co_await round_trip(*ws, payload, buffer);
      held.push_back(std::move(ws));
    }
    std::printf("ready %.3f\n", std::chrono::duration<double>(Clock::now() - start).count());
    std::fflush(stdout);
  }, asio::detached);
  context.run();
  hold_until_input_ends();
  return 0;
}

int flood(std::uint16_t port, int seconds) {
  asio::io_context context;
  std::unique_ptr<ClientSocket> held;
  std::size_t pings = 0;
  asio::co_spawn(context, [&]() -> asio::awaitable<void> {
    held = co_await open_client(port, STALL_PATH);
    auto& ws = *held;
    // Reading lets the answers to the pings in; no message comes.
    beast::flat_buffer buffer;
    ws.async_read(buffer, [](beast::error_code, std::size_t) {});
    const websocket::ping_data payload(125, 'p');
    // Each ping waits for the one before; once the bridge stops reading, one waits for good.
    for (;;) {
      auto [ec] = co_await ws.async_ping(payload, use_tuple);
      if (ec) break;
      ++pings;
    }
  }, asio::detached);
  context.run_for(std::chrono::seconds(seconds));
  std::printf("flooded %zu\n", pings);
  std::fflush(stdout);
  hold_until_input_ends();
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "echo") return echo(std::stoi(args[1]), args[2], args[3]);
  if (args.size() == 2 && args[0] == "gateway") return gateway(args[1]);
  constexpr auto unlimited_count = std::numeric_limits<std::size_t>::max();
  constexpr auto unlimited_time = std::chrono::hours(24 * 365);
  if (args.size() == 5 && args[0] == "load")
    return load(std::stoi(args[1]), std::stoi(args[2]), std::stoul(args[3]), std::chrono::seconds(std::stoi(args[4])),
                unlimited_count);
  if (args.size() == 4 && args[0] == "trips")
    return load(std::stoi(args[1]), 1, std::stoul(args[2]), unlimited_time, std::stoul(args[3]));
  if (args.size() == 4 && args[0] == "idle") return idle(std::stoi(args[1]), std::stoi(args[2]), std::stoul(args[3]));
  if (args.size() == 3 && args[0] == "flood") return flood(std::stoi(args[1]), std::stoi(args[2]));
  std::cerr << "usage: hub_bench echo|gateway|load|trips|idle|flood ...\n";
  return 2;
}
