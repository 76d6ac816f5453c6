// Load driver: a storm of devices connecting at once, then dropping at once.
//
//   connection_storm --port P [--count N] [--pid PID]       against a running companion
//   connection_storm --companion PATH [--count N] [--check] starts one (needs a display)
//   connection_storm --companion PATH --press-floods-only [--press-flood-scale S]
//                    [--press-flood N]                   the press floods alone, or the Nth
//
// Prints the greeting latency (p50/p99), how long after the drop a fresh device is greeted
// within 1 s again, and the server's resident memory before the storm and after recovery.
// When it started the companion itself, floods from one device follow (device_floods.hpp),
// each a row: the companion's peak memory and the wait of another device meanwhile, then the
// press floods of one host (press_floods.hpp).
// With --check it exits non-zero unless every device was greeted, the server recovered, and
// the companion outlived every flood with the other device served.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "floods/device_floods.hpp"
#include "floods/press_floods.hpp"
#include "floods/private_home.hpp"
#include "support/process_memory.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<tcp::socket>;

constexpr auto kDeviceDeadline = std::chrono::seconds(120);
// A saved macro whose one step waits 3 s, and a device's press of it.
constexpr const char* kWaitingMacro =
    R"({"id":"wait","label":"W","backgroundColor":"#000000","actionType":"page",)"
    R"("steps":[{"actionType":"page","delayMs":3000}]})";

struct Device {
  std::unique_ptr<Ws> ws;
  std::optional<double> greeted_ms;
};

// Connects, upgrades and reads the first frame; the elapsed time when it was `hello`.
asio::awaitable<void> connect_device(Device& device, std::uint16_t port, Clock::time_point start) {
  auto executor = co_await asio::this_coro::executor;
  device.ws = std::make_unique<Ws>(executor);
  Ws& ws = *device.ws;
  asio::steady_timer deadline(executor, kDeviceDeadline);
  deadline.async_wait([&ws](boost::system::error_code ec) {
    if (!ec) {
      boost::system::error_code ignored;
      ws.next_layer().close(ignored);
    }
  });
  auto [connect_error] = co_await ws.next_layer().async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::as_tuple(asio::use_awaitable));
  if (connect_error)
    co_return;
  ws.read_message_max(64 * 1024 * 1024);
  auto [handshake_error] = co_await ws.async_handshake("127.0.0.1:" + std::to_string(port), "/",
                                                       asio::as_tuple(asio::use_awaitable));
  if (handshake_error)
    co_return;
  boost::beast::flat_buffer buffer;
  auto [read_error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
  deadline.cancel();
  const std::string_view text(static_cast<const char*>(buffer.data().data()), size);
  if (!read_error && text.starts_with(R"({"type":"hello")")) {
    device.greeted_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
}

// One device alone: milliseconds until its hello, none when it never came.
std::optional<double> probe(std::uint16_t port) {
  asio::io_context io;
  Device device;
  asio::co_spawn(io, connect_device(device, port, Clock::now()), asio::detached);
  io.run();
  return device.greeted_ms;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

void raise_descriptor_limit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return;
  limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(wanted, limit.rlim_max));
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// The companion with a home, configuration and runtime directory of its own.
struct Companion {
  pid_t pid = -1;
  std::filesystem::path root;

  ~Companion() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

bool start_companion(Companion& companion, const std::string& program, std::uint16_t port,
                     std::size_t descriptors) {
  try {
    companion.root = ostrel::bench::make_private_home(
                         "ostrel-storm", port,
                         std::string(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[)") +
                             kWaitingMacro + ostrel::bench::press_flood_buttons() + "]}]}]}")
                         .root;
  } catch (const std::runtime_error&) {
    return false;
  }
  companion.pid = ostrel::bench::start_in_home(
      {companion.root}, program, true, [descriptors] { raise_descriptor_limit(descriptors); });
  // Up once a device is greeted.
  for (int attempt = 0; attempt < 60; ++attempt) {
    if (probe(port))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::size_t count = 2000;
  pid_t server_pid = -1;
  std::string companion_program;
  bool check = false;
  bool press_floods_only = false;
  double press_flood_scale = 1.0;
  std::optional<std::size_t> press_flood;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--port")
      port = static_cast<std::uint16_t>(std::stoi(value()));
    else if (arg == "--count")
      count = std::stoul(value());
    else if (arg == "--pid")
      server_pid = std::stoi(value());
    else if (arg == "--companion")
      companion_program = value();
    else if (arg == "--check")
      check = true;
    else if (arg == "--press-floods-only")
      press_floods_only = true;
    else if (arg == "--press-flood-scale")
      press_flood_scale = std::stod(value());
    else if (arg == "--press-flood")
      press_flood = std::stoul(value());
  }
  raise_descriptor_limit(count + 256);

  Companion companion;
  if (!companion_program.empty()) {
    port = free_port();
    if (!start_companion(companion, companion_program, port, 2 * count + 256)) {
      std::fprintf(stderr, "the companion did not start\n");
      return 2;
    }
    server_pid = companion.pid;
  }
  if (port == 0) {
    std::fprintf(stderr,
                 "usage: %s --port P | --companion PATH [--count N] [--pid PID] [--check]\n",
                 argv[0]);
    return 2;
  }
  if (press_floods_only && server_pid > 0) {
    const auto rows = ostrel::bench::press_floods(port, server_pid, press_flood_scale, press_flood);
    ostrel::bench::print_press_flood_rows(rows);
    return 0;
  }
  // The level before: once the figure holds still for 2 s (a program just started is still
  // loading its page when it greets its first device), or after 20 s.
  double rss_before = server_pid > 0 ? ostrel::testing::rss_mib(server_pid) : 0;
  for (int i = 0; i < 10 && server_pid > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double now = ostrel::testing::rss_mib(server_pid);
    const bool settled = std::abs(now - rss_before) < 0.5;
    rss_before = now;
    if (settled)
      break;
  }

  // The storm: every device connects at once.
  asio::io_context io;
  std::vector<Device> devices(count);
  const auto start = Clock::now();
  for (auto& device : devices)
    asio::co_spawn(io, connect_device(device, port, start), asio::detached);
  io.run();
  std::vector<double> greeted;
  for (const auto& device : devices) {
    if (device.greeted_ms)
      greeted.push_back(*device.greeted_ms);
  }
  const double storm_peak = server_pid > 0 ? ostrel::testing::rss_mib(server_pid) : 0;

  // The drop: every device goes at once; then fresh devices until one is greeted within 1 s.
  const auto dropped = Clock::now();
  devices.clear();
  std::optional<double> first_probe;
  std::optional<double> recovered_ms;
  while (Clock::now() - dropped < std::chrono::seconds(180)) {
    auto latency = probe(port);
    if (!first_probe)
      first_probe = latency.value_or(-1);
    if (latency && *latency <= 1000) {
      recovered_ms = std::chrono::duration<double, std::milli>(Clock::now() - dropped).count();
      break;
    }
  }
  // Memory once the sessions have wound down: when the figure stops falling for 2 s (a
  // program may hand freed memory back a while after the work ends), or after 20 s.
  double rss_after = server_pid > 0 ? ostrel::testing::rss_mib(server_pid) : 0;
  for (int i = 0; i < 20 && server_pid > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double now = ostrel::testing::rss_mib(server_pid);
    const bool settled = now >= rss_after - 0.5;
    rss_after = std::min(rss_after, now);
    if (settled)
      break;
  }

  std::printf("devices %zu, greeted %zu; hello p50 %.0f ms, p99 %.0f ms, max %.0f ms\n", count,
              greeted.size(), percentile(greeted, 0.5), percentile(greeted, 0.99),
              percentile(greeted, 1.0));
  std::printf("after the drop: first fresh device greeted in %.0f ms; greeted within 1 s %s\n",
              first_probe.value_or(-1),
              recovered_ms
                  ? ("after " + std::to_string(static_cast<int>(*recovered_ms)) + " ms").c_str()
                  : "never");
  if (server_pid > 0) {
    std::printf(
        "server RSS: before %.0f MiB, after the storm %.0f MiB, once settled after recovery %.0f "
        "MiB (%+.0f MiB)\n",
        rss_before, storm_peak, rss_after, rss_after - rss_before);
  }
  bool floods_passed = true;
  if (!companion_program.empty()) {
    auto rows = ostrel::bench::device_port_floods(port, server_pid, kWaitingMacro);
    rows.push_back(ostrel::bench::audio_port_flood());
    std::printf("\nFloods from one device (the audio row is an audio server in this process)");
    ostrel::bench::print_flood_rows(rows);
    for (const auto& row : rows)
      floods_passed = floods_passed && row.alive && row.other_ms;
    // Minutes long: in the benchmark run only (the checked run's tests bound them at scale).
    if (!check) {
      const auto press_rows = ostrel::bench::press_floods(port, server_pid, press_flood_scale);
      ostrel::bench::print_press_flood_rows(press_rows);
    }
  }
  if (check && (greeted.size() != count || !recovered_ms || !floods_passed))
    return 1;
  return 0;
}
