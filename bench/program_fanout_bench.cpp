// Broadcasts of the program users run: `ostrel-companion` with its window, tray, feeds and page
// on a private X server, every broadcast triggered by a device message as devices trigger
// them, beside the peers (bench/peers/) doing the same, all driven by one load client.
//   ostrel_program_fanout_bench COMPANION_BIN NAME=COMMAND...   (each NAME=COMMAND a peer)
// Rows:
//   - small broadcasts: one device sends `audio_claim`s, each answered by an `audio_target` to
//     every device; at most kInFlight claims are waiting for their last device at any time;
//   - layout change: one device asks for an accent change until every device has the saved
//     layout (each server saves with a staging file, fsync and rename);
//   - memory: the main process's resident memory before and after a stream of changes of a
//     108 KB layout to 20 devices, once the stream has ended.
// FANOUT_ROWS=triggered,change,memory picks groups of rows; FANOUT_DEVICES=10,500 fleets;
// FANOUT_SCALE=N sends N times as many small broadcasts; FANOUT_CHANGES=N makes N layout
// changes (400 unless set: 4,000 arrivals, so the p99 is not the few slowest changes);
// FANOUT_PERF=DIR records each server's change phase alone with `perf record -g` into
// DIR/NAME.perf.data (FANOUT_PERF_CALL_GRAPH=dwarf: stacks through code built without frame
// pointers).
#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_layout.hpp"
#include "core/json.hpp"
#include "fanout_fleet.hpp"
#include "fanout_rows.hpp"
#include "fanout_servers.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/process_memory.hpp"
#include "support/temp_config.hpp"
#include "support/ws_test_client.hpp"
#include "support/xvfb_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using fanout::CountedStretch;
using fanout::Figures;
using fanout::Fleet;
using fanout::layout_changes;
using fanout::listed;
using fanout::monotonic_ns;
using fanout::process_figures;
using fanout::TriggeredTally;
using ostrel::testing::eventually;
using ostrel::testing::rss_mib;

// Claims sent and not yet at every device: a device flooding the server, yet one whose server
// never has to drop anything to keep its memory (our hub keeps 256 per device).
constexpr std::uint64_t kInFlight = 64;
constexpr int kLayoutChanges = 400;
constexpr int kLargeLayoutChanges = 150;
constexpr std::size_t kLargeLayoutBytes = 108 * 1024;

// FANOUT_SCALE=N sends N times as many broadcasts (long enough to profile the server).
std::size_t scaled(std::size_t count) {
  const char* scale = std::getenv("FANOUT_SCALE");
  return scale ? count * std::max(1ul, std::strtoul(scale, nullptr, 10)) : count;
}

int layout_change_count() {
  const char* count = std::getenv("FANOUT_CHANGES");
  return count ? std::max(1, std::atoi(count)) : kLayoutChanges;
}

// `perf record` of one process while it lives, when FANOUT_PERF names a folder.
class PerfRecording {
 public:
  PerfRecording(pid_t pid, const std::string& name) {
    const char* dir = std::getenv("FANOUT_PERF");
    if (dir == nullptr)
      return;
    const std::string output = std::string(dir) + "/" + name + ".perf.data";
    const char* call_graph = std::getenv("FANOUT_PERF_CALL_GRAPH");
    perf_.emplace(ostrel::testing::ChildOptions{
        .argv = {"perf", "record", "--call-graph", call_graph ? call_graph : "fp", "-q", "-o",
                 output, "-p", std::to_string(pid)},
        .discard_output = true});
    // perf is attached once it has written its file's header.
    eventually([&] { return std::filesystem::exists(output); }, std::chrono::seconds(10),
               std::chrono::milliseconds(20));
  }
  ~PerfRecording() {
    if (perf_)
      perf_->terminate(std::chrono::seconds(30));  // SIGTERM: perf writes its samples and ends
  }
  PerfRecording(const PerfRecording&) = delete;
  PerfRecording& operator=(const PerfRecording&) = delete;

 private:
  std::optional<ostrel::testing::ChildProcess> perf_;
};

// A server under test: its port and the process whose CPU and memory count.
class Server {
 public:
  virtual ~Server() = default;
  virtual std::uint16_t port() const = 0;
  virtual pid_t pid() const = 0;
};

class Peer final : public Server {
 public:
  Peer(const std::string& command, const std::filesystem::path& layout)
      : process_("env FANOUT_LAYOUT=" + layout.string() + " " + command) {}
  std::uint16_t port() const override { return process_.port(); }
  pid_t pid() const override { return process_.pid(); }

 private:
  fanout::ServerProcess process_;
};

// The program as users run it (window shown), with a home, configuration and runtime folder
// of its own, on the bench's X server.
class Companion final : public Server {
 public:
  Companion(const std::string& program, const std::string& stored_layout)
      : port_(ostrel::testing::free_tcp_port()) {
    config_.write("server.json", R"({"wsPort":)" + std::to_string(port_) +
                                     R"(,"webEnabled":false,"webPort":8090})");
    config_.write("layout.json", stored_layout);
    process_.emplace(ostrel::testing::ChildOptions{
        .argv = {program}, .discard_output = true, .grace_before_kill = std::chrono::seconds(5)});
    const bool serving = eventually(
        [&] {
          try {
            ostrel::testing::WsTestClient probe(port_);
            probe.sync();
            return true;
          } catch (const std::exception&) {
            return false;
          }
        },
        std::chrono::seconds(60), std::chrono::milliseconds(20));
    if (!serving)
      throw std::runtime_error("the companion did not start serving");
    // The window and the page load for a while after the port opens: measured once the main
    // process has gone quiet (under 2 % of a core over 2 s), or after 90 s at most.
    eventually(
        [&] {
          const double before = process_figures(pid()).cpu_seconds;
          std::this_thread::sleep_for(std::chrono::seconds(2));
          return process_figures(pid()).cpu_seconds - before < 0.04;
        },
        std::chrono::seconds(90), std::chrono::milliseconds(20));
  }
  std::uint16_t port() const override { return port_; }
  pid_t pid() const override { return process_->pid(); }

 private:
  ostrel::testing::TempConfig config_;
  std::uint16_t port_;
  std::optional<ostrel::testing::ChildProcess> process_;
};

struct Triggered : fanout::Counted {
  double delivered_share = 0;
};

// `count` claims from the first device, each answered to every device.
Triggered triggered(const Server& server, Fleet& fleet, std::size_t count) {
  TriggeredTally tally(count, fleet.devices().size());
  for (auto& device : fleet.devices())
    device->tally.store(&tally, std::memory_order_release);
  auto& asking = *fleet.devices().front();
  CountedStretch stretch(fleet, server.pid());
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  auto wait_for = [&](std::uint64_t complete) {
    while (tally.complete.load(std::memory_order_acquire) < complete) {
      if (Clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
  };
  bool answered = true;
  for (std::size_t i = 0; i < count && answered; ++i) {
    if (i >= kInFlight)
      answered = wait_for(i - kInFlight + 1);
    const std::string claim = R"({"type":"audio_claim","payload":{"clientId":")" +
                              std::to_string(i) + "." + std::to_string(monotonic_ns()) + "\"}}";
    answered = answered && asking.send_text(claim);
  }
  if (answered)
    wait_for(count);
  Triggered result{stretch.finish()};
  for (auto& device : fleet.devices())
    device->tally.store(nullptr, std::memory_order_release);
  result.delivered_share = 100.0 * static_cast<double>(result.delivered) /
                           static_cast<double>(count * fleet.devices().size());
  if (std::getenv("FANOUT_VERBOSE"))
    std::cerr << "triggered x" << count << " to " << fleet.devices().size() << ": delivered "
              << result.delivered << " in " << result.seconds << " s, server "
              << result.server_cpu_seconds << " s CPU, client " << result.client_cpu_seconds
              << " s CPU\n";
  return result;
}

// Resident memory once the process has settled: the figure stops falling for a second (a
// program may hand freed memory back a while after the work ends), or after 10 s.
double settled_rss_mb(pid_t pid) {
  double last = rss_mib(pid);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double now = rss_mib(pid);
    if (now >= last - 0.1)
      return now;
    last = now;
  }
  return last;
}

using StartServer = std::function<std::unique_ptr<Server>(const std::filesystem::path& layout)>;

Figures measure(const std::string& name, const StartServer& start,
                const std::filesystem::path& small_layout,
                const std::filesystem::path& large_layout, double& busiest_client) {
  Figures figures;
  if (listed("FANOUT_ROWS", "triggered") || listed("FANOUT_ROWS", "change")) {
    auto server = start(small_layout);
    for (std::size_t devices : {10, 100, 500}) {
      if (!listed("FANOUT_ROWS", "triggered"))
        break;
      if (!listed("FANOUT_DEVICES", std::to_string(devices)))
        continue;
      Fleet fleet(server->port(), devices);
      const std::string n = std::to_string(devices);
      const std::size_t count = scaled(devices == 10 ? 20000 : devices == 100 ? 4000 : 1000);
      const auto result = triggered(*server, fleet, count);
      figures["device-triggered small broadcast, delivered msgs/s, " + n + " devices"] =
          result.delivered_per_second;
      figures["server CPU per delivered small broadcast, µs, " + n + " devices"] =
          result.server_us_per_delivery;
      figures["device-triggered small broadcast, trigger to arrival p99, ms, " + n + " devices"] =
          result.p99_ms;
      figures["device-triggered small broadcast, share delivered, %, " + n + " devices"] =
          result.delivered_share;
      busiest_client = std::max(busiest_client, result.client_cpu_share);
    }
    if (listed("FANOUT_ROWS", "change")) {
      Fleet fleet(server->port(), 10);
      const int count = layout_change_count();
      std::cerr << "program fan-out: " << name << ": " << count
                << " layout changes to 10 devices\n";
      std::optional<PerfRecording> perf(std::in_place, server->pid(), name);
      const auto changes =
          layout_changes(server->pid(), fleet, count, std::chrono::milliseconds(20));
      perf.reset();
      const std::string of = ", 10 devices, " + std::to_string(count) + " changes";
      figures["layout change (accent request to sync_layout), p50, ms" + of] = changes.p50_ms;
      figures["layout change (accent request to sync_layout), p99, ms" + of] = changes.p99_ms;
      figures["server CPU per layout change, ms" + of] = changes.server_ms_per_change;
      const auto [disk_p50, disk_p99] = fanout::staged_save_floor(count);
      figures["disk right after: 7 KB staged write, fsync, rename, p50, ms"] = disk_p50;
      figures["disk right after: 7 KB staged write, fsync, rename, p99, ms"] = disk_p99;
    }
  }
  if (listed("FANOUT_ROWS", "memory")) {
    auto server = start(large_layout);
    Fleet fleet(server->port(), 20);
    const double before = settled_rss_mb(server->pid());
    const auto changes =
        layout_changes(server->pid(), fleet, kLargeLayoutChanges, std::chrono::milliseconds(0));
    const double after = settled_rss_mb(server->pid());
    figures["108 KB layout change to 20 devices, p50, ms"] = changes.p50_ms;
    figures["main-process RSS growth after 150 changes of a 108 KB layout to 20 devices, MB"] =
        after - before;
  }
  return figures;
}

std::filesystem::path write_layout(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& stored) {
  const auto path = dir / name;
  std::ofstream(path) << stored;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ostrel_program_fanout_bench COMPANION_BIN NAME=COMMAND...\n";
    return 2;
  }
  const std::string companion_bin = argv[1];
  const auto peers = fanout::named_commands(argc, argv, 2);
  if (!peers) {
    std::cerr << "usage: ostrel_program_fanout_bench COMPANION_BIN NAME=COMMAND...\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);

  ostrel::testing::XvfbServer xvfb;
  if (xvfb.display().empty()) {
    std::cerr << "Xvfb did not start\n";
    return 1;
  }
  ostrel::testing::ScopedDisplayEnv display_env(xvfb.display().c_str());
  char pattern[] = "/tmp/ostrel-program-fanout-XXXXXX";
  if (::mkdtemp(pattern) == nullptr)
    return 1;
  const std::filesystem::path scratch = pattern;
  // The stored forms: what the program itself writes (pretty, sorted keys).
  const std::string small_stored = ostrel::to_pretty_json(ostrel::bench::bench_layout(0));
  const std::string large_stored =
      ostrel::to_pretty_json(ostrel::bench::bench_layout(kLargeLayoutBytes));
  const auto small_layout = write_layout(scratch, "small.json", small_stored);
  const auto large_layout = write_layout(scratch, "large.json", large_stored);

  std::vector<std::string> names{"ostrel-companion"};
  std::vector<Figures> results;
  double busiest_client = 0;
  std::cerr << "program fan-out: measuring ostrel-companion\n";
  results.push_back(measure(
      "ostrel-companion",
      [&](const std::filesystem::path& layout) -> std::unique_ptr<Server> {
        return std::make_unique<Companion>(companion_bin,
                                           layout == small_layout ? small_stored : large_stored);
      },
      small_layout, large_layout, busiest_client));
  for (const auto& [name, command] : *peers) {
    std::cerr << "program fan-out: measuring " << name << "\n";
    names.push_back(name);
    results.push_back(measure(
        name,
        [&command](const std::filesystem::path& layout) -> std::unique_ptr<Server> {
          return std::make_unique<Peer>(command, layout);
        },
        small_layout, large_layout, busiest_client));
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);

  fanout::print_figures(names, results, busiest_client);
  return 0;
}
