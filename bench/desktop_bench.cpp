// The real program on a private X server: press to key (a device's press of a shortcut
// button until the key event reaches another X client, against spawning `xdotool key` per
// press) and the idle figures of the whole process tree (against the Node `ws` peer).
//   ostrel_desktop_bench COMPANION_BIN PEER_COMMAND [IDLE_SECONDS] [PRESSES]
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_table.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/process_tree.hpp"
#include "support/temp_config.hpp"
#include "support/ws_test_client.hpp"
#include "support/xvfb_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using ostrel::testing::ChildProcess;
using ostrel::testing::eventually;
using ostrel::testing::WsTestClient;

// A focused window of a plain X client that times the key presses it receives.
class KeyWindow {
 public:
  explicit KeyWindow(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_)
      throw std::runtime_error("cannot open " + display);
    const int screen = DefaultScreen(display_);
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, 200, 200, 0,
                                  BlackPixel(display_, screen), WhitePixel(display_, screen));
    XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
    XMapRaised(display_, window_);
    for (XEvent event; XNextEvent(display_, &event), event.type != MapNotify;) {
    }
    focus();
  }
  ~KeyWindow() { XCloseDisplay(display_); }

  void focus() {
    XRaiseWindow(display_, window_);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
  }

  // The time the next press of `keysym` arrived; nothing after the limit.
  std::optional<Clock::time_point> next_press(KeySym keysym, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == keysym)
          return Clock::now();
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
      poll(&descriptor, 1, static_cast<int>(left.count()));
    }
  }

 private:
  Display* display_;
  Window window_ = 0;
};

double milliseconds_since(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

struct TreeFigures {
  double cpu_seconds = 0;
  double rss_mb = 0;
  double pss_mb = 0;
};

TreeFigures tree_figures(pid_t root) {
  TreeFigures figures;
  for (pid_t pid : ostrel::testing::process_tree(root)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15)
        ticks += std::stoull(field);
    }
    figures.cpu_seconds += static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.rfind("Rss:", 0) == 0)
        figures.rss_mb += std::stod(line.substr(4)) / 1024.0;
      if (line.rfind("Pss:", 0) == 0)
        figures.pss_mb += std::stod(line.substr(4)) / 1024.0;
    }
  }
  return figures;
}

struct Idle {
  double cpu_percent = 0;
  TreeFigures memory;
};

Idle idle_figures(pid_t root, int seconds) {
  const auto before = tree_figures(root);
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = tree_figures(root);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return {100.0 * (after.cpu_seconds - before.cpu_seconds) / wall, after};
}

// Idle with no device, then with `devices` connected devices that send nothing. Measured at
// rest: once the tree has used under 0.5 % of a core over 10 s (a start or the last device's
// departure leaves work behind for a while: freed memory handed back, a page settling), or
// after 3 minutes at most; the same for every server.
std::pair<Idle, Idle> idle_pair(pid_t root, std::uint16_t port, int seconds, int devices) {
  eventually([&] { return idle_figures(root, 10).cpu_percent < 0.5; }, std::chrono::minutes(3),
             std::chrono::milliseconds(20));
  const Idle alone = idle_figures(root, seconds);
  std::vector<std::unique_ptr<WsTestClient>> fleet;
  for (int i = 0; i < devices; ++i) {
    fleet.push_back(std::make_unique<WsTestClient>(port));
    fleet.back()->read();  // greeted
  }
  const Idle with_devices = idle_figures(root, seconds);
  return {alone, with_devices};
}

// The peer runs until its standard input ends (kept open, never written to); the first line
// it prints is "port N".
std::uint16_t peer_port(ostrel::testing::ChildProcess& peer) {
  const auto line = peer.read_line();
  if (!line || !line->starts_with("port "))
    throw std::runtime_error("the peer did not start");
  return static_cast<std::uint16_t>(std::stoi(line->substr(5)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: ostrel_desktop_bench COMPANION_BIN PEER_COMMAND [IDLE_SECONDS] "
                 "[PRESSES]\n";
    return 2;
  }
  const std::string companion_bin = argv[1];
  const std::string peer_command = argv[2];
  const int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  const int presses = argc > 4 ? std::atoi(argv[4]) : 500;
  constexpr int kIdleDevices = 100;
  constexpr auto kGrace = std::chrono::seconds(5);

  ostrel::testing::XvfbServer xvfb;
  if (xvfb.display().empty()) {
    std::cerr << "Xvfb did not start\n";
    return 1;
  }
  ostrel::testing::ScopedDisplayEnv display_env(xvfb.display().c_str());
  ostrel::testing::TempConfig config;
  const std::uint16_t port = ostrel::testing::free_tcp_port();
  config.write("server.json",
               R"({"wsPort":)" + std::to_string(port) + R"(,"webEnabled":false,"webPort":8090})");
  config.write(
      "layout.json",
      R"({"boards":[{"id":"main","name":"Main","pages":[{"id":"p1","buttons":[)"
      R"({"id":"key","label":"F5","backgroundColor":"#000000","actionType":"shortcut","shortcutValue":"F5"}]}]}]})");

  // Stopped with SIGTERM (SIGKILL after 5 s) when it goes, as is the peer.
  ChildProcess companion(
      {.argv = {companion_bin}, .discard_output = true, .grace_before_kill = kGrace});
  std::unique_ptr<WsTestClient> device;
  if (!eventually(
          [&] {
            try {
              device = std::make_unique<WsTestClient>(port);
              return true;
            } catch (const std::exception&) {
              return false;
            }
          },
          std::chrono::seconds(60), std::chrono::milliseconds(20))) {
    std::cerr << "the companion did not start serving\n";
    return 1;
  }
  device->sync();
  // The window and the page load for a while after the port opens: measure once the tree
  // has gone quiet (under 2 % of a core over 2 s), or after 90 s at most.
  eventually([&] { return idle_figures(companion.pid(), 2).cpu_percent < 2.0; },
             std::chrono::seconds(90), std::chrono::milliseconds(20));

  KeyWindow keys(xvfb.display());
  const std::string press = R"({"type":"press","payload":{"id":"key","label":"F5",)"
                            R"("backgroundColor":"#000000","actionType":"shortcut",)"
                            R"("shortcutValue":"F5"}})";
  std::vector<double> ours;
  std::vector<double> peer;
  for (int i = 0; i < presses; ++i) {
    const auto start = Clock::now();
    device->send(press);
    if (auto arrived = keys.next_press(XK_F5, std::chrono::milliseconds(2000)))
      ours.push_back(milliseconds_since(start, *arrived));
  }
  for (int i = 0; i < presses; ++i) {
    const auto start = Clock::now();
    ChildProcess xdotool({.argv = {"xdotool", "key", "F5"}, .discard_output = true});
    if (auto arrived = keys.next_press(XK_F5, std::chrono::milliseconds(2000)))
      peer.push_back(milliseconds_since(start, *arrived));
    xdotool.wait();
  }
  device.reset();

  ostrel::bench::Table presses_table({"companion", "xdotool key"});
  presses_table.add("press to key at an X client p50, ms (" + std::to_string(ours.size()) + "/" +
                        std::to_string(presses) + " arrived)",
                    {ostrel::bench::percentile(ours, 0.5), ostrel::bench::percentile(peer, 0.5)},
                    false);
  presses_table.add("press to key at an X client p99, ms",
                    {ostrel::bench::percentile(ours, 0.99), ostrel::bench::percentile(peer, 0.99)},
                    false);
  presses_table.print(std::cout);
  std::cout << "\n";
  // IDLE_SECONDS=0: the presses alone.
  if (idle_seconds <= 0)
    return 0;

  std::cerr << "idle: measuring the companion (" << idle_seconds << " s per figure)\n";
  const auto [companion_alone, companion_busy] =
      idle_pair(companion.pid(), port, idle_seconds, kIdleDevices);
  ChildProcess peer_process({.argv = {"/bin/sh", "-c", "exec " + peer_command},
                             .keep_stdin_open = true,
                             .grace_before_kill = kGrace});
  const std::uint16_t port_of_peer = peer_port(peer_process);
  std::cerr << "idle: measuring the peer\n";
  const auto [peer_alone, peer_busy] =
      idle_pair(peer_process.pid(), port_of_peer, idle_seconds, kIdleDevices);

  ostrel::bench::Table idle_table({"companion (window shown)", "node-ws"});
  idle_table.add("idle CPU, % of a core, no device",
                 {companion_alone.cpu_percent, peer_alone.cpu_percent}, false);
  idle_table.add("idle CPU, % of a core, 100 idle devices",
                 {companion_busy.cpu_percent, peer_busy.cpu_percent}, false);
  idle_table.add("whole process tree RSS, MB, no device",
                 {companion_alone.memory.rss_mb, peer_alone.memory.rss_mb}, false);
  idle_table.add("whole process tree PSS, MB, no device",
                 {companion_alone.memory.pss_mb, peer_alone.memory.pss_mb}, false);
  idle_table.add("whole process tree RSS, MB, 100 idle devices",
                 {companion_busy.memory.rss_mb, peer_busy.memory.rss_mb}, false);
  idle_table.print(std::cout);
  return 0;
}
