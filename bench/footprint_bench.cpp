// The companion at rest with no device, each of its processes apart (the program and the
// web engine's helpers): CPU, wake-ups and memory with the window shown and when started
// hidden (as at login), on a private X server. PSS shares the libraries' pages among every
// process that maps them, so other web-engine programs running meanwhile lower it; the
// private dirty memory is the process's own whatever else runs.
//   ostrel_footprint_bench COMPANION_BIN [IDLE_SECONDS]     (default 60)
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/process_tree.hpp"
#include "support/temp_config.hpp"
#include "support/ws_test_client.hpp"
#include "support/xvfb_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::testing::eventually;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// What one process has used so far, and the memory it holds now.
struct Sample {
  std::string name;
  double cpu_seconds = 0;
  std::map<std::string, double> switches;  // per thread: how often each woke up
  double pss_mb = 0;
  double rss_mb = 0;
  double private_dirty_mb = 0;  // written by this process alone: no other program lowers it
};

// The fields after the command name of /proc/PID/stat, from the state on (field 3).
std::vector<std::string> stat_fields(const std::string& dir) {
  const std::string text = read_text(dir + "/stat");
  const auto close = text.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos)
    return fields;
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;)
    fields.push_back(field);
  return fields;
}

// Context switches of each thread so far.
std::map<std::string, double> context_switches(const std::string& dir) {
  std::map<std::string, double> threads;
  DIR* tasks = opendir((dir + "/task").c_str());
  if (!tasks)
    return threads;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.')
      continue;
    std::istringstream status(read_text(dir + "/task/" + entry->d_name + "/status"));
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos)
        threads[entry->d_name] += std::stod(line.substr(line.find(':') + 1));
    }
  }
  closedir(tasks);
  return threads;
}

Sample sample(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  Sample s;
  s.name = read_text(dir + "/comm");
  if (!s.name.empty() && s.name.back() == '\n')
    s.name.pop_back();
  const auto fields = stat_fields(dir);
  if (fields.size() > 12) {  // utime and stime are fields 14 and 15
    s.cpu_seconds =
        (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  s.switches = context_switches(dir);
  std::istringstream rollup(read_text(dir + "/smaps_rollup"));
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Rss:", 0) == 0)
      s.rss_mb = std::stod(line.substr(4)) / 1024.0;
    if (line.rfind("Pss:", 0) == 0)
      s.pss_mb = std::stod(line.substr(4)) / 1024.0;
    if (line.rfind("Private_Dirty:", 0) == 0)
      s.private_dirty_mb = std::stod(line.substr(14)) / 1024.0;
  }
  return s;
}

// The process and every descendant, each with what it has used.
std::map<pid_t, Sample> sample_tree(pid_t root) {
  std::map<pid_t, Sample> samples;
  for (pid_t pid : ostrel::testing::process_tree(root))
    samples[pid] = sample(pid);
  return samples;
}

struct ProcessFigures {
  std::string name;
  double cpu_percent = 0;
  double wakeups_per_second = 0;
  double pss_mb = 0;
  double rss_mb = 0;
  double private_dirty_mb = 0;
};

// Per process over `seconds` of rest; the last entry is the whole tree.
std::vector<ProcessFigures> at_rest(pid_t root, int seconds) {
  const auto before = sample_tree(root);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = sample_tree(root);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<ProcessFigures> figures;
  ProcessFigures total{"whole tree"};
  for (const auto& [pid, now] : after) {
    const auto then = before.find(pid);
    const double cpu = now.cpu_seconds - (then != before.end() ? then->second.cpu_seconds : 0);
    double switches = 0;  // threads that ended meanwhile are not counted
    for (const auto& [thread, count] : now.switches) {
      const bool known = then != before.end() && then->second.switches.count(thread);
      switches += count - (known ? then->second.switches.at(thread) : 0);
    }
    const ProcessFigures f{.name = now.name,
                           .cpu_percent = 100.0 * cpu / wall,
                           .wakeups_per_second = switches / wall,
                           .pss_mb = now.pss_mb,
                           .rss_mb = now.rss_mb,
                           .private_dirty_mb = now.private_dirty_mb};
    figures.push_back(f);
    total.cpu_percent += f.cpu_percent;
    total.wakeups_per_second += f.wakeups_per_second;
    total.pss_mb += f.pss_mb;
    total.rss_mb += f.rss_mb;
    total.private_dirty_mb += f.private_dirty_mb;
  }
  figures.push_back(total);
  return figures;
}

// The companion started with `args` in a fresh configuration, once it serves and is at rest
// (the tree under 0.5 % of a core over 10 s: the web engine hands freed memory back and the
// page settles for a minute or two after start; or after 3 minutes at most).
std::vector<ProcessFigures> measure(const std::string& bin, const std::string& extra_arg,
                                    int seconds) {
  ostrel::testing::TempConfig config;
  const std::uint16_t port = ostrel::testing::free_tcp_port();
  config.write("server.json",
               R"({"wsPort":)" + std::to_string(port) + R"(,"webEnabled":false,"webPort":8090})");
  config.write("layout.json",
               R"({"boards":[{"id":"main","name":"Main","pages":[{"id":"p1","buttons":[)"
               R"({"id":"a","label":"Play","icon":"mdi:play","actionType":"media"},)"
               R"({"id":"b","label":"Mute","icon":"lucide:volume-x","actionType":"media"},)"
               R"({"id":"c","label":"Home","icon":"material-symbols:home","actionType":"media"})"
               R"(]}]}]})");
  std::vector<std::string> args{bin};
  if (!extra_arg.empty())
    args.push_back(extra_arg);
  ostrel::testing::ChildProcess companion(
      {.argv = args, .discard_output = true, .grace_before_kill = std::chrono::seconds(5)});
  const bool serving = eventually(
      [&] {
        try {
          ostrel::testing::WsTestClient probe(port);
          return true;
        } catch (const std::exception&) {
          return false;
        }
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50));
  if (!serving) {
    std::cerr << "the companion did not start serving\n";
    return {};
  }
  eventually([&] { return at_rest(companion.pid(), 10).back().cpu_percent < 0.5; },
             std::chrono::minutes(3), std::chrono::milliseconds(50));
  return at_rest(companion.pid(), seconds);
}

void print(const std::string& title, const std::vector<ProcessFigures>& figures) {
  std::cout
      << "| " << title
      << " | CPU, % of a core ↓ | wake-ups/s ↓ | PSS, MB ↓ | RSS, MB ↓ | private dirty, MB ↓ |\n"
         "|---|---|---|---|---|---|\n";
  for (const auto& f : figures) {
    char line[256];
    std::snprintf(line, sizeof line, "| %s | %.2f | %.2f | %.1f | %.1f | %.1f |\n", f.name.c_str(),
                  f.cpu_percent, f.wakeups_per_second, f.pss_mb, f.rss_mb, f.private_dirty_mb);
    std::cout << line;
  }
  std::cout << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: ostrel_footprint_bench COMPANION_BIN [IDLE_SECONDS]\n";
    return 2;
  }
  const std::string bin = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  ostrel::testing::XvfbServer xvfb;
  if (xvfb.display().empty()) {
    std::cerr << "Xvfb did not start\n";
    return 1;
  }
  ostrel::testing::ScopedDisplayEnv display_env(xvfb.display().c_str());
  std::cerr << "footprint: window shown, " << seconds << " s\n";
  const auto shown = measure(bin, "", seconds);
  std::cerr << "footprint: started hidden, " << seconds << " s\n";
  const auto hidden = measure(bin, "--hidden", seconds);
  if (shown.empty() || hidden.empty())
    return 1;
  print("at rest, window shown, no device", shown);
  print("at rest, started hidden, no device", hidden);
  return 0;
}
