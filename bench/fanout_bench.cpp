// Broadcast fan-out: one load client (this program, plain epoll sockets) measures our device
// server and the peers the same way, in the same run. Each server is a child process
// speaking the line protocol of bench/fanout_server.cpp; the load client runs on threads of
// its own and reports its CPU, so a row whose client was the bottleneck shows it.
//   ostrel_fanout_bench NAME=COMMAND... (the first is ours; each later one is a peer)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fanout_fleet.hpp"
#include "fanout_rows.hpp"
#include "fanout_servers.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using fanout::Counted;
using fanout::CountedStretch;
using fanout::Figures;
using fanout::Fleet;
using fanout::layout_changes;
using fanout::listed;
using fanout::ServerProcess;
using fanout::staged_save_floor;

struct BurstResult : Counted {
  std::uint64_t sent = 0;
};

BurstResult burst(ServerProcess& server, Fleet& fleet, const std::string& type, std::size_t bytes,
                  std::size_t count, long interval_us) {
  for (auto& device : fleet.devices())
    device->ended.store(false);
  CountedStretch stretch(fleet, server.pid());
  const std::string answer =
      server.command("burst " + type + " " + std::to_string(bytes) + " " + std::to_string(count) +
                     " " + std::to_string(interval_us));
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  for (auto& device : fleet.devices()) {
    while (!device->ended.load(std::memory_order_acquire) && !device->closed.load() &&
           Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  BurstResult result{stretch.finish()};
  result.sent = answer.rfind("sent ", 0) == 0 ? std::stoull(answer.substr(5)) : 0;
  if (std::getenv("FANOUT_VERBOSE"))
    std::cerr << type << " " << bytes << " B x" << count << " to " << fleet.devices().size()
              << ": delivered " << result.delivered << " of " << count * fleet.devices().size()
              << " in " << result.seconds << " s, server " << result.server_cpu_seconds
              << " s CPU, client " << result.client_cpu_seconds << " s CPU\n";
  return result;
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

// Groups of rows for FANOUT_ROWS: fanout, paced, layout200, change, layout108; FANOUT_DEVICES
// picks the fleets of the first three.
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
    const auto changes = layout_changes(server.pid(), fleet, 60, std::chrono::milliseconds(20));
    figures["layout change (accent request to sync_layout), p50, ms, 10 devices"] = changes.p50_ms;
    figures["layout change (accent request to sync_layout), p99, ms, 10 devices"] = changes.p99_ms;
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
  const auto servers = fanout::named_commands(argc, argv, 1);
  if (!servers || servers->empty()) {
    std::cerr << "usage: ostrel_fanout_bench NAME=COMMAND...\n";
    return 2;
  }
  std::vector<std::string> names;
  std::vector<Figures> results;
  double busiest_client = 0;
  for (const auto& [name, command] : *servers) {
    std::cerr << "fan-out: measuring " << name << "\n";
    names.push_back(name);
    results.push_back(measure(command, busiest_client));
  }
  fanout::print_figures(names, results, busiest_client);
  return 0;
}
