#pragma once
// What both fan-out drivers (against the line-protocol servers and against the program users
// run) measure and print the same way: the rows a run picks, a counted stretch of broadcasts,
// layout changes, and the table of every server's figures.
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "bench_table.hpp"
#include "fanout_fleet.hpp"
#include "fanout_servers.hpp"

namespace fanout {

// For quick loops: FANOUT_ROWS=a,b measures only those groups of rows and FANOUT_DEVICES=10,500
// only those fleets; unset, every one.
inline bool listed(const char* variable, std::string_view name) {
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

// NAME=COMMAND arguments from `first` on; nothing when one has no '='.
inline std::optional<std::vector<std::pair<std::string, std::string>>> named_commands(int argc,
                                                                                      char** argv,
                                                                                      int first) {
  std::vector<std::pair<std::string, std::string>> named;
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto equals = arg.find('=');
    if (equals == std::string::npos)
      return std::nullopt;
    named.emplace_back(arg.substr(0, equals), arg.substr(equals + 1));
  }
  return named;
}

// What every device of a fleet got during a counted stretch, and what it cost.
struct Counted {
  std::uint64_t delivered = 0;
  double seconds = 0;  // from the start to the last arrival
  double delivered_per_second = 0;
  double server_cpu_seconds = 0;
  double server_us_per_delivery = 0;
  double client_cpu_seconds = 0;
  double client_cpu_share = 0;  // of the client's threads
  double p50_ms = 0;
  double p99_ms = 0;
};

// A stretch in which every device counts the timed broadcasts it gets: from construction
// (each device's count and latencies start afresh) to finish().
class CountedStretch {
 public:
  CountedStretch(Fleet& fleet, pid_t server) : fleet_(fleet), server_(server) {
    for (auto& device : fleet_.devices()) {
      device->received = 0;
      device->last_arrival = 0;
      device->latency.clear();
      device->counting = true;
    }
    cpu_before_ = process_figures(server_).cpu_seconds;
    client_before_ = self_cpu_seconds();
    start_ = monotonic_ns();
  }

  std::int64_t start() const { return start_; }

  // Once every device is quiet.
  Counted finish() {
    Counted result;
    result.server_cpu_seconds = process_figures(server_).cpu_seconds - cpu_before_;
    result.client_cpu_seconds = self_cpu_seconds() - client_before_;
    Histogram latency;
    std::int64_t last = start_;
    for (auto& device : fleet_.devices()) {
      device->counting = false;
      result.delivered += device->received;
      latency.merge(device->latency);
      last = std::max(last, device->last_arrival);
    }
    result.seconds = 1e-9 * static_cast<double>(last - start_);
    const auto delivered = static_cast<double>(std::max<std::uint64_t>(result.delivered, 1));
    result.delivered_per_second = delivered / result.seconds;
    result.server_us_per_delivery = 1e6 * result.server_cpu_seconds / delivered;
    result.p50_ms = latency.percentile(0.50);
    result.p99_ms = latency.percentile(0.99);
    result.client_cpu_share = result.client_cpu_seconds / (result.seconds * Fleet::kThreads);
    return result;
  }

 private:
  Fleet& fleet_;
  pid_t server_;
  double cpu_before_ = 0;
  double client_before_ = 0;
  std::int64_t start_ = 0;
};

struct Changes {
  double p50_ms = std::nan("");
  double p99_ms = std::nan("");
  double server_ms_per_change = std::nan("");
};

// A device asks for an accent change; every device, the asking one included, gets the saved
// layout. Trigger to arrival at each device, `pause` between changes; NaN when the server
// does not answer. The server's CPU counts from the first request to the end of the pause
// after the last one, so what a change sets off after the devices have it (the window showing
// it, the folder's flush) counts too.
inline Changes layout_changes(pid_t server, Fleet& fleet, int changes,
                              std::chrono::milliseconds pause) {
  Histogram latency;
  auto& asking = *fleet.devices().front();
  const double cpu_before = process_figures(server).cpu_seconds;
  for (int i = 0; i < changes; ++i) {
    for (auto& device : fleet.devices())
      device->layout_arrival.store(0);
    char color[8];
    std::snprintf(color, sizeof color, "#%06x", 0x102030 + i);
    const std::string text =
        R"({"type":"set_accent","payload":{"color":")" + std::string(color) + "\"}}";
    const std::int64_t start = monotonic_ns();
    if (!asking.send_text(text))
      return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (auto& device : fleet.devices()) {
      while (device->layout_arrival.load(std::memory_order_acquire) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          std::cerr << "layout change " << i << " did not reach every device within 10 s\n";
          return {};
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      latency.add(device->layout_arrival.load() - start);
    }
    std::this_thread::sleep_for(pause);
  }
  const double busy = process_figures(server).cpu_seconds - cpu_before;
  return {latency.percentile(0.50), latency.percentile(0.99), 1e3 * busy / changes};
}

using Figures = std::map<std::string, double>;

// One row per figure of the first server (ours), beside each peer's; then the load client's
// busiest share, which tells whether the client was the limit.
inline void print_figures(const std::vector<std::string>& names,
                          const std::vector<Figures>& results, double busiest_client) {
  ostrel::bench::Table table(names);
  for (const auto& [row, ours] : results[0]) {
    std::vector<double> row_figures;
    for (const auto& figures : results)
      row_figures.push_back(figures.count(row) ? figures.at(row) : std::nan(""));
    const bool higher_is_better =
        row.find("msgs/s") != std::string::npos || row.find("share") != std::string::npos;
    table.add(row, row_figures, higher_is_better);
  }
  table.print(std::cout);
  std::cout << "load client CPU at most " << static_cast<int>(100 * busiest_client) << " % of its "
            << Fleet::kThreads << " threads (under 90 %: it was not the bottleneck)\n";
}

}  // namespace fanout
