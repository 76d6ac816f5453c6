// Load driver: floods of many connections from one host that each stay within the bounds of
// one session, against the program users run on a private X server and bus.
//
//   ostrel_session_floods --companion PATH
//
// Each flood runs against a companion of its own (its own HOME and configuration):
// - 100 connections each send 15 MiB of a 16 MiB message, as one frame or as fragments, and
//   go silent;
// - 120 connections that never read ask `clip_get` of a 4 MiB clipboard, six times each;
// - 60 connections that never read ask `clip_get` with a 15 MiB `reqId`.
// A row gives the companion's resident memory before, at its peak, after the flooders have
// been silent for 30 s, and once they have gone; how many flooders were still connected after
// the 30 s; and the longest wait of another device for its press (then a ping) and its
// `clip_get`, asked every 250 ms throughout.

#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "flood_companion.hpp"
#include "support/desktop_session.hpp"
#include "support/process_memory.hpp"
#include "support/raw_ws_client.hpp"
#include "support/ws_test_client.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ostrel::testing::RawWsClient;
using ostrel::testing::WsTestClient;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr auto kSilence = 30s;
constexpr const char* kButton =
    R"({"id":"quick","label":"Q","backgroundColor":"#000000","actionType":"page",)"
    R"("steps":[{"actionType":"page","delayMs":10}]})";

// Another device that presses and asks `clip_get` every 250 ms; the longest waits.
class OtherDevice {
 public:
  explicit OtherDevice(std::uint16_t port) : device_(port) {
    device_.sync();
    thread_ = std::thread([this] { run(); });
  }
  ~OtherDevice() { finish(); }
  void finish() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }
  std::optional<double> worst_press_ms() const {
    return unanswered_ ? std::nullopt : std::optional<double>(press_);
  }
  std::optional<double> worst_clip_ms() const {
    return unanswered_ ? std::nullopt : std::optional<double>(clip_);
  }

 private:
  void run() {
    const std::string press = std::string(R"({"type":"press","payload":)") + kButton + "}";
    while (!stop_ && !unanswered_) {
      auto start = Clock::now();
      device_.send(press);
      device_.send(R"({"type":"ping"})");
      if (!device_.read_type("pong", 60s)) {
        unanswered_ = true;
        break;
      }
      press_ = std::max(press_, ostrel::bench::ms_since(start));
      start = Clock::now();
      device_.send(R"({"type":"clip_get","payload":{"reqId":"other"}})");
      if (!device_.read_type("clip_data", 60s)) {
        unanswered_ = true;
        break;
      }
      clip_ = std::max(clip_, ostrel::bench::ms_since(start));
      std::this_thread::sleep_for(250ms);
    }
  }

  WsTestClient device_;
  std::atomic<bool> stop_{false};
  bool unanswered_ = false;
  double press_ = 0;
  double clip_ = 0;
  std::thread thread_;
};

struct Row {
  std::string name;
  double before = 0;
  double peak = 0;
  double silent = 0;  // after the flooders' 30 s of silence, while they are still connected
  double after = 0;
  std::size_t flooders = 0;
  std::size_t open_after_silence = 0;
  std::optional<double> press_ms;
  std::optional<double> clip_ms;
};

std::unique_ptr<RawWsClient> flooder(std::uint16_t port, bool small_receive_buffer) {
  auto device = std::make_unique<RawWsClient>(port);
  // A send the companion never takes gives up instead of hanging the driver.
  timeval limit{60, 0};
  ::setsockopt(device->fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (small_receive_buffer) {
    const int size = 4096;
    ::setsockopt(device->fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (device->upgrade() != 101)
    return nullptr;
  return device;
}

Row run_flood(const std::string& program, const std::string& name, std::size_t count,
              bool small_receive_buffer, const std::function<void(WsTestClient&)>& prepare,
              const std::function<void(RawWsClient&)>& flood) {
  ostrel::testing::PrivateXServer x_server;
  ostrel::testing::PrivateSessionBus bus;
  ostrel::bench::FloodCompanion companion(
      program, "ostrel-session-floods",
      std::string(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[)") + kButton + "]}]}]}",
      x_server.display(), bus.address());
  Row row;
  row.name = name;
  row.flooders = count;
  {
    WsTestClient setup(companion.port());
    prepare(setup);
  }
  std::this_thread::sleep_for(2s);
  row.before = ostrel::testing::rss_mib(companion.pid());
  ostrel::bench::RssPeak peak(companion.pid());
  OtherDevice other(companion.port());

  std::vector<std::unique_ptr<RawWsClient>> flooders(count);
  ostrel::bench::start_flooders(count, [&](std::size_t i) {
    flooders[i] = flooder(companion.port(), small_receive_buffer);
    if (flooders[i])
      flood(*flooders[i]);
  });
  std::this_thread::sleep_for(kSilence);
  row.silent = ostrel::testing::rss_mib(companion.pid());
  for (auto& device : flooders)
    row.open_after_silence += device && ostrel::bench::still_open(*device) ? 1 : 0;
  flooders.clear();
  std::this_thread::sleep_for(5s);
  other.finish();
  row.press_ms = other.worst_press_ms();
  row.clip_ms = other.worst_clip_ms();
  row.peak = peak.finish();
  row.after = ostrel::testing::rss_mib(companion.pid());
  return row;
}

std::string text_of(std::size_t size, char fill) {
  return std::string(size, fill);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--companion" && i + 1 < argc)
      program = argv[++i];
  }
  if (program.empty()) {
    std::fprintf(stderr, "usage: %s --companion PATH\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const auto nothing = [](WsTestClient&) {};
  const std::string part = text_of(15 * kMiB, 'm');
  const std::string fragment = text_of(1 * kMiB, 'f');
  const std::string big_req =
      R"({"type":"clip_get","payload":{"reqId":")" + text_of(15 * kMiB, 'r') + "\"}}";

  std::vector<Row> rows;
  rows.push_back(
      run_flood(program, "100 x 15 MiB of a 16 MiB frame, then silent", 100, false, nothing,
                [&](RawWsClient& device) { device.send_frame(0x2, part, true, 16 * kMiB); }));
  rows.push_back(run_flood(program, "100 x 15 fragments of 1 MiB, then silent", 100, false, nothing,
                           [&](RawWsClient& device) {
                             device.send_frame(0x2, fragment, false);
                             for (int i = 1; i < 15; ++i)
                               device.send_frame(0x0, fragment, false);
                           }));
  rows.push_back(run_flood(
      program, "120 non-readers x 6 clip_get of a 4 MiB clipboard", 120, true,
      [](WsTestClient& setup) {
        setup.send(R"({"type":"clip_set","payload":{"reqId":0,"text":")" +
                   text_of(4 * kMiB - 64, 'q') + "\"}}");
        (void)setup.read_type("clip_ack", 60s);
      },
      [](RawWsClient& device) {
        // Spread out: a request that comes while the device's previous one waits is folded
        // into it.
        for (int i = 0; i < 6; ++i) {
          device.send_text(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(i) + "}}");
          std::this_thread::sleep_for(200ms);
        }
      }));
  rows.push_back(run_flood(program, "60 non-readers x clip_get with a 15 MiB reqId", 60, true,
                           nothing, [&](RawWsClient& device) { device.send_text(big_req); }));

  std::printf(
      "\n| flood | RSS before MiB | peak MiB | after %llds of silence MiB | once gone MiB | "
      "open after the silence | other press ms | other clip_get ms |\n"
      "|---|---|---|---|---|---|---|---|\n",
      static_cast<long long>(kSilence.count()));
  for (const auto& row : rows) {
    auto ms = [](std::optional<double> value) {
      return value ? std::to_string(static_cast<long>(*value)) : std::string("never");
    };
    std::printf("| %s | %.0f | %.0f | %.0f | %.0f | %zu of %zu | %s | %s |\n", row.name.c_str(),
                row.before, row.peak, row.silent, row.after, row.open_after_silence, row.flooders,
                ms(row.press_ms).c_str(), ms(row.clip_ms).c_str());
  }
  return 0;
}
