// Broadcast fan-out: one load client (this program, plain epoll sockets) measures our device
// server and the peers the same way, in the same run. Each server is a child process
// speaking the line protocol of bench/fanout_server.cpp; the load client runs on threads of
// its own and reports its CPU, so a row whose client was the bottleneck shows it.
//   ostrel_fanout_bench NAME=COMMAND... (the first is ours; each later one is a peer)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "fanout_fleet.hpp"
#include "fanout_servers.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using fanout::Fleet;
using fanout::Histogram;
using fanout::monotonic_ns;
using fanout::process_figures;
using fanout::self_cpu_seconds;
using fanout::ServerProcess;
using fanout::staged_save_floor;

struct BurstResult {
  double delivered_per_second = 0;
  double server_us_per_delivery = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double client_cpu_share = 0;  // of the client's threads
  std::uint64_t delivered = 0;
  std::uint64_t sent = 0;
};

BurstResult burst(ServerProcess& server, Fleet& fleet, const std::string& type, std::size_t bytes,
                  std::size_t count, long interval_us) {
  for (auto& device : fleet.devices()) {
    device->ended.store(false);
    device->received = 0;
    device->last_arrival = 0;
    device->latency.clear();
    device->counting = true;
  }
  const auto before = process_figures(server.pid());
  const double client_before = self_cpu_seconds();
  const std::int64_t start = monotonic_ns();
  const std::string answer =
      server.command("burst " + type + " " + std::to_string(bytes) + " " + std::to_string(count) +
                     " " + std::to_string(interval_us));
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  for (auto& device : fleet.devices()) {
    while (!device->ended.load(std::memory_order_acquire) && !device->closed.load() &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto after = process_figures(server.pid());
  const double client_cpu = self_cpu_seconds() - client_before;

  BurstResult result;
  Histogram latency;
  std::int64_t last = start;
  for (auto& device : fleet.devices()) {
    device->counting = false;
    result.delivered += device->received;
    latency.merge(device->latency);
    last = std::max(last, device->last_arrival);
  }
  const double seconds = 1e-9 * static_cast<double>(last - start);
  const auto delivered = static_cast<double>(std::max<std::uint64_t>(result.delivered, 1));
  result.sent = answer.rfind("sent ", 0) == 0 ? std::stoull(answer.substr(5)) : 0;
  result.delivered_per_second = delivered / seconds;
  result.server_us_per_delivery = 1e6 * (after.cpu_seconds - before.cpu_seconds) / delivered;
  result.p50_ms = latency.percentile(0.50);
  result.p99_ms = latency.percentile(0.99);
  result.client_cpu_share = client_cpu / (seconds * Fleet::kThreads);
  if (std::getenv("FANOUT_VERBOSE"))
    std::cerr << type << " " << bytes << " B x" << count << " to " << fleet.devices().size()
              << ": delivered " << result.delivered << " of " << count * fleet.devices().size()
              << " in " << seconds << " s, server " << after.cpu_seconds - before.cpu_seconds
              << " s CPU, client " << client_cpu << " s CPU\n";
  return result;
}

// A device asks for an accent change; every device, the asking one included, gets the saved
// layout. Trigger to arrival at each device; NaN when a server does not answer.
std::pair<double, double> layout_change(Fleet& fleet, int changes) {
  Histogram latency;
  auto& asking = *fleet.devices().front();
  for (int i = 0; i < changes; ++i) {
    for (auto& device : fleet.devices())
      device->layout_arrival.store(0);
    char color[8];
    std::snprintf(color, sizeof color, "#%06x", 0x102030 + i);
    const std::string text =
        R"({"type":"set_accent","payload":{"color":")" + std::string(color) + "\"}}";
    const std::int64_t start = monotonic_ns();
    if (!asking.send_text(text))
      return {std::nan(""), std::nan("")};
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (auto& device : fleet.devices()) {
      while (device->layout_arrival.load(std::memory_order_acquire) == 0) {
        if (Clock::now() > deadline)
          return {std::nan(""), std::nan("")};
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      latency.add(device->layout_arrival.load() - start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {latency.percentile(0.50), latency.percentile(0.99)};
}

// Socket write calls (write, writev, send, sendto, sendmsg on a TCP socket; a server's
// wake-ups through eventfds or pipes do not count) per delivered message, from strace
// attached to the server during a burst of its own: strace slows what it traces, so no other
// figure is taken meanwhile.
double writes_per_delivery(ServerProcess& server, Fleet& fleet, std::size_t bytes) {
  const std::string calls_file = "/tmp/ostrel-fanout-strace-" + std::to_string(getpid());
  const std::string pid = std::to_string(server.pid());
  const char* argv[] = {"strace",
                        "-f",
                        "-yy",
                        "-s",
                        "0",
                        "-e",
                        "trace=write,writev,send,sendto,sendmsg",
                        "-o",
                        calls_file.c_str(),
                        "-p",
                        pid.c_str(),
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t tracer = -1;
  if (posix_spawnp(&tracer, "strace", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    return std::nan("");
  posix_spawn_file_actions_destroy(&actions);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // attached to every thread by then
  const auto result = burst(server, fleet, "sync_layout", bytes, 20, 50000);
  kill(tracer, SIGINT);
  waitpid(tracer, nullptr, 0);
  std::ifstream trace(calls_file);
  std::uint64_t calls = 0;
  // "PID  sendmsg(12<TCP:[…]>, …" once per call; an interrupted call's "resumed" line repeats
  // no descriptor.
  for (std::string line; std::getline(trace, line);) {
    const auto open = line.find('(');
    if (open != std::string::npos && line.find("<TCP", open) == line.find('<', open) &&
        line.find("<TCP", open) != std::string::npos && line.find("resumed>") == std::string::npos)
      ++calls;
  }
  std::remove(calls_file.c_str());
  // Each device's closing bench_end is a message written too.
  const auto messages = result.delivered + fleet.devices().size();
  return static_cast<double>(calls) / static_cast<double>(messages);
}

using Figures = std::map<std::string, double>;

// For quick loops: FANOUT_ROWS=fanout,layout108 measures only those groups of rows (fanout,
// paced, layout200, change, layout108) and FANOUT_DEVICES=10,500 only those fleets of the
// first three groups; unset, every row.
bool listed(const char* variable, std::string_view name) {
  const char* only = std::getenv(variable);
  if (only == nullptr)
    return true;
  std::istringstream groups(only);
  for (std::string entry; std::getline(groups, entry, ',');) {
    if (entry == name)
      return true;
  }
  return false;
}

bool wanted(std::string_view group) {
  return listed("FANOUT_ROWS", group);
}

// Every figure of one server, keyed by row name.
Figures measure(const std::string& command, double& busiest_client) {
  Figures figures;
  ServerProcess server(command);
  for (std::size_t devices : {10, 100, 500}) {
    if (!wanted("fanout") && !wanted("paced") && !wanted("layout200"))
      break;
    if (!listed("FANOUT_DEVICES", std::to_string(devices)))
      continue;
    Fleet fleet(server.port(), devices);
    const std::string n = std::to_string(devices);
    if (devices == 500)
      figures["500 devices connecting one after another, s"] = fleet.connect_seconds();
    if (wanted("fanout")) {
      const std::size_t count = devices == 10 ? 20000 : devices == 100 ? 4000 : 1000;
      const auto fanout = burst(server, fleet, "metric_update", 1024, count, 0);
      figures["1 KB fan-out, delivered msgs/s, " + n + " devices"] = fanout.delivered_per_second;
      figures["server CPU per delivered 1 KB message, µs, " + n + " devices"] =
          fanout.server_us_per_delivery;
      // A hub may drop what a device cannot take in time; what was dropped is not counted
      // as delivered, and shows here.
      figures["1 KB fan-out, share of messages delivered, %, " + n + " devices"] =
          100.0 * static_cast<double>(fanout.delivered) /
          static_cast<double>(std::max<std::uint64_t>(fanout.sent * devices, 1));
      busiest_client = std::max(busiest_client, fanout.client_cpu_share);
    }
    if (wanted("paced")) {
      const auto paced = burst(server, fleet, "metric_update", 1024, 300, 2000);
      figures["1 KB update every 2 ms, trigger to arrival p50, ms, " + n + " devices"] =
          paced.p50_ms;
      figures["1 KB update every 2 ms, trigger to arrival p99, ms, " + n + " devices"] =
          paced.p99_ms;
    }
    if (wanted("layout200")) {
      const auto layout = burst(server, fleet, "sync_layout", 200 * 1024, devices == 500 ? 10 : 20,
                                devices == 500 ? 200000 : 50000);
      figures["200 KB layout, trigger to arrival p50, ms, " + n + " devices"] = layout.p50_ms;
      figures["200 KB layout, trigger to arrival p99, ms, " + n + " devices"] = layout.p99_ms;
    }
  }
  if (wanted("change")) {
    Fleet fleet(server.port(), 10);
    const auto [p50, p99] = layout_change(fleet, 60);
    figures["layout change (accent request to sync_layout), p50, ms, 10 devices"] = p50;
    figures["layout change (accent request to sync_layout), p99, ms, 10 devices"] = p99;
    const auto [disk_p50, disk_p99] = staged_save_floor(60);
    figures["disk right after: 7 KB staged write, fsync, rename, p50, ms"] = disk_p50;
    figures["disk right after: 7 KB staged write, fsync, rename, p99, ms"] = disk_p99;
  }
  if (wanted("layout108")) {
    Fleet fleet(server.port(), 20);
    const auto layout = burst(server, fleet, "sync_layout", 108 * 1024, 40, 50000);
    figures["108 KB layout to 20 devices p50, ms"] = layout.p50_ms;
    figures["108 KB layout to 20 devices p99, ms"] = layout.p99_ms;
    figures["socket write calls per 108 KB message per device (strace)"] =
        writes_per_delivery(server, fleet, 108 * 1024);
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> servers;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto equals = arg.find('=');
    if (equals == std::string::npos) {
      std::cerr << "usage: ostrel_fanout_bench NAME=COMMAND...\n";
      return 2;
    }
    servers.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
  }
  if (servers.empty()) {
    std::cerr << "usage: ostrel_fanout_bench NAME=COMMAND...\n";
    return 2;
  }
  std::vector<Figures> results;
  double busiest_client = 0;
  for (const auto& [name, command] : servers) {
    std::cerr << "fan-out: measuring " << name << "\n";
    results.push_back(measure(command, busiest_client));
  }
  std::vector<std::string> names;
  for (const auto& server : servers)
    names.push_back(server.first);
  ostrel::bench::Table table(names);
  for (const auto& [row, ours] : results[0]) {
    std::vector<double> row_figures;
    for (const auto& figures : results)
      row_figures.push_back(figures.at(row));
    const bool higher_is_better =
        row.find("msgs/s") != std::string::npos || row.find("share") != std::string::npos;
    table.add(row, row_figures, higher_is_better);
  }
  table.print(std::cout);
  std::cout << "load client CPU at most " << static_cast<int>(100 * busiest_client) << " % of its "
            << Fleet::kThreads << " threads (under 90 %: it was not the bottleneck)\n";
  return 0;
}
