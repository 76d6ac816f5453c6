// Load driver: accent changes from one device against the program users run, with a large
// saved layout and devices that read slowly.
//
//   ostrel_accent_floods --companion PATH [--scale F] [--only N]
//
// Each flood starts its own companion (window shown on a private Xvfb, its own HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR) with a saved layout of about 1 MB, connects the slow
// readers (small receive buffer, never read), a reading device that asks `clip_get` and `ping`
// in a loop, and one device that sends `set_accent`: each once its own layout came back, or
// as fast as its socket takes them, reading what it gets or not. Once the flood ends every
// device goes, and after the quiet period the companion's memory is read again. Printed per
// flood: resident memory before, at the peak and once quiet; bytes written to disk; bytes the
// reading device got; the reading device's slowest answer; whether the last accent sent
// reached the reading device and layout.json.
// --scale shortens every duration (0.1 for a quick look); --only runs one flood (1, 2 or 3).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "private_home.hpp"
#include "support/desktop_session.hpp"
#include "support/process_memory.hpp"
#include "support/ws_test_client.hpp"

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ostrel::Json;
using ostrel::testing::WsTestClient;

// How the flooding device goes: each request once its own layout came back, as fast as its
// socket takes them while it reads everything, or as fast as its socket takes them and never
// reading (the companion then ends its session once a write to it stalls).
enum class Pace { answered, socket_reading, socket_unread };

struct FloodPlan {
  const char* name;
  std::size_t layout_bytes;
  int slow_readers;
  Pace pace;
  std::chrono::seconds length;
  std::chrono::seconds quiet;  // after every device has gone
};

struct FloodFigures {
  std::uint64_t sent = 0;
  double rss_before_mib = 0;
  double rss_peak_mib = 0;
  double rss_quiet_mib = 0;
  double disk_mib = 0;
  double reader_got_mib = 0;
  std::optional<double> slowest_answer_ms;  // none: an answer never came
  std::optional<double> last_accent_ms;     // after the flood; none: never within the bound
  bool flooder_served = true;  // false: the companion ended its session (it did not read)
  bool last_accent_saved = false;
  bool alive = true;
};

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string colour_of(std::uint64_t n) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06llx", static_cast<unsigned long long>(n & 0xffffff));
  return text;
}

// One board whose pages hold text buttons, pretty-printed as the companion writes it, of at
// least `bytes`.
std::string large_layout(std::size_t bytes) {
  Json pages = Json::array();
  Json layout = {{"activeBoardId", "b1"}};
  std::size_t estimate = 0;
  for (int page = 0; estimate < bytes; ++page) {
    Json buttons = Json::array();
    for (int b = 0; b < 40; ++b) {
      const std::string id = "p" + std::to_string(page) + "b" + std::to_string(b);
      Json button = {{"id", id},
                     {"label", "Button " + id},
                     {"icon", "lucide:keyboard"},
                     {"backgroundColor", "#334155"},
                     {"buttonKind", "action"},
                     {"actionType", "text"},
                     {"textValue", std::string(300, 'x')}};
      buttons.push_back(std::move(button));
    }
    estimate += buttons.dump(2).size();
    pages.push_back({{"id", "page" + std::to_string(page)}, {"buttons", std::move(buttons)}});
  }
  layout["boards"] = Json::array(
      {{{"id", "b1"}, {"name", "Big"}, {"rows", 5}, {"cols", 8}, {"pages", std::move(pages)}}});
  return layout.dump(2);
}

std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

long long bytes_written_to_disk(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:")
      return value;
  }
  return 0;
}

// The companion with a home, configuration and runtime directory of its own.
class Companion {
 public:
  Companion(const std::string& program, const std::string& display, std::uint16_t port,
            const std::string& layout) {
    const auto home = ostrel::bench::make_private_home("ostrel-accent-flood", port, layout);
    root_ = home.root;
    config_ = home.config();
    pid_ = ostrel::bench::start_in_home(home, program, false, [this, &display] {
      ::setenv("DISPLAY", display.c_str(), 1);
      ::setenv("NO_AT_BRIDGE", "1", 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      // Its log would bury the table: one line per device.
      if (FILE* log = std::freopen((root_ / "companion.log").c_str(), "w", stderr))
        (void)::dup2(::fileno(log), STDOUT_FILENO);
    });
  }
  ~Companion() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(pid_, nullptr, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;

  pid_t pid() const { return pid_; }
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  std::optional<std::string> saved_accent() const {
    std::ifstream in(config_ / "layout.json");
    std::stringstream text;
    text << in.rdbuf();
    Json layout = Json::parse(text.str(), nullptr, false);
    if (layout.is_discarded() || !layout.contains("accentColor") ||
        !layout["accentColor"].is_string())
      return std::nullopt;
    return layout["accentColor"].get<std::string>();
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path config_;
  pid_t pid_ = -1;
};

// The top-level accent of a `sync_layout` text: its payload's keys are sorted, so it is first.
std::optional<std::string> accent_of(const std::string& frame) {
  constexpr std::string_view kHead = R"({"type":"sync_layout","payload":{"accentColor":")";
  if (!frame.starts_with(kHead) || frame.size() < kHead.size() + 7)
    return std::nullopt;
  return frame.substr(kHead.size(), 7);
}

// The well-behaved device: reads everything it is sent and asks in a loop.
class ReadingDevice {
 public:
  explicit ReadingDevice(std::uint16_t port) : client_(port) {
    client_.send(R"({"type":"clip_set","payload":{"reqId":0,"text":"probe"}})");
    (void)client_.read_type("clip_ack");
    thread_ = std::thread([this] { run(); });
  }
  ~ReadingDevice() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
  }

  // Waits until a layout with this accent arrived; the wait, none past the bound.
  std::optional<double> wait_for_accent(const std::string& colour, std::chrono::seconds bound) {
    const auto start = Clock::now();
    while (Clock::now() - start < bound) {
      {
        std::lock_guard guard(lock_);
        if (seen_ == colour)
          return since_ms(start);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  std::string last_seen() {
    std::lock_guard guard(lock_);
    return seen_;
  }

  std::optional<double> slowest_ms() const {
    if (failed_)
      return std::nullopt;
    return slowest_.load();
  }
  double received_mib() const { return static_cast<double>(received_) / (1024.0 * 1024.0); }

 private:
  // Reads until a frame of the type arrives; false when none does.
  bool answered(const std::string& request, std::string_view reply) {
    const auto start = Clock::now();
    try {
      client_.send(request);
    } catch (const std::exception&) {
      return false;
    }
    for (;;) {
      auto frame = client_.read(std::chrono::seconds(120));
      if (!frame)
        return false;
      received_ += frame->size();
      if (auto accent = accent_of(*frame)) {
        std::lock_guard guard(lock_);
        seen_ = *accent;
      }
      if (frame->starts_with(std::string(R"({"type":")") + std::string(reply))) {
        slowest_ = std::max(slowest_.load(), since_ms(start));
        return true;
      }
    }
  }

  void run() {
    for (int i = 0; !stop_; ++i) {
      if (!answered(R"({"type":"clip_get","payload":{"reqId":)" + std::to_string(i) + "}}",
                    "clip_data") ||
          !answered(R"({"type":"ping"})", "pong")) {
        failed_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  WsTestClient client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::atomic<double> slowest_{0};
  std::atomic<std::uint64_t> received_{0};
  std::mutex lock_;
  std::string seen_;
};

struct FloodSent {
  std::uint64_t sent = 0;
  std::string last;    // the last colour sent
  bool taken = false;  // the companion answered the ping after it: it took every request
};

// Sends `set_accent` for `length` as fast as the socket takes them, reading what comes back
// or not.
// Each request once the layout with its colour came back; stops when one never does.
FloodSent flood_answered(std::uint16_t port, std::chrono::seconds length) {
  FloodSent flood;
  WsTestClient device(port);
  device.sync();
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
    const std::string colour = colour_of(flood.sent + 1);
    device.send(R"({"type":"set_accent","payload":{"color":")" + colour + "\"}}");
    ++flood.sent;
    flood.last = colour;
    std::optional<std::string> layout;
    while ((layout = device.read_type("sync_layout", std::chrono::seconds(60))) &&
           accent_of(*layout) != colour) {
    }
    if (!layout)
      return flood;
  }
  flood.taken = true;
  return flood;
}

FloodSent flood_accents(std::uint16_t port, Pace pace, std::chrono::seconds length) {
  if (pace == Pace::answered)
    return flood_answered(port, length);
  const bool reads = pace == Pace::socket_reading;
  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().open(tcp::v4());
  if (!reads)
    ws.next_layer().set_option(asio::socket_base::receive_buffer_size(4096));
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  ws.read_message_max(64 * 1024 * 1024);
  ws.handshake("127.0.0.1:" + std::to_string(port), "/");
  ws.text(true);
  std::uint64_t sent = 0;
  const auto end = Clock::now() + length;
  bool ponged = false;
  // Reads (and drops) everything until the pong; the flood's end when `until_pong`.
  auto reader = [&](bool until_pong) -> asio::awaitable<void> {
    boost::beast::flat_buffer buffer;
    for (;;) {
      auto [error, size] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
      if (error)
        co_return;
      const std::string_view frame(static_cast<const char*>(buffer.data().data()), size);
      ponged = ponged || frame.starts_with(R"({"type":"pong")");
      buffer.consume(size);
      if (until_pong && ponged)
        co_return;
    }
  };
  auto writer = [&]() -> asio::awaitable<void> {
    while (Clock::now() < end) {
      const std::string text =
          R"({"type":"set_accent","payload":{"color":")" + colour_of(sent + 1) + "\"}}";
      auto [error, size] =
          co_await ws.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      if (error)
        co_return;
      ++sent;
    }
    // Its pong says the companion has taken every request before it; a device that never
    // read reads now, as closing with unread data would reset the connection and drop them.
    const std::string ping = R"({"type":"ping"})";
    auto [error, size] =
        co_await ws.async_write(asio::buffer(ping), asio::as_tuple(asio::use_awaitable));
    if (!error && !reads)
      co_await reader(true);
    while (!error && reads && !ponged) {
      asio::steady_timer wait(io, std::chrono::milliseconds(10));
      co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    boost::system::error_code ignored;
    ws.next_layer().close(ignored);
  };
  asio::co_spawn(io, writer(), asio::detached);
  if (reads)
    asio::co_spawn(io, reader(false), asio::detached);
  io.run();
  return {sent, colour_of(sent), ponged};
}

// Resident memory once it holds still for 2 s (a program just started is still loading its
// page), or after 30 s.
double settled_rss(pid_t pid) {
  double before = ostrel::testing::rss_mib(pid);
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double now = ostrel::testing::rss_mib(pid);
    const bool settled = std::abs(now - before) < 0.5;
    before = now;
    if (settled)
      break;
  }
  return before;
}

FloodFigures run_flood(const std::string& program, const std::string& display,
                       const FloodPlan& plan) {
  FloodFigures figures;
  const auto port = free_port();
  Companion companion(program, display, port, large_layout(plan.layout_bytes));
  std::unique_ptr<ReadingDevice> reading;
  for (int attempt = 0; attempt < 120 && !reading; ++attempt) {
    try {
      reading = std::make_unique<ReadingDevice>(port);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }
  if (!reading)
    throw std::runtime_error("the companion did not start");
  figures.rss_before_mib = settled_rss(companion.pid());
  const long long disk_before = bytes_written_to_disk(companion.pid());
  ostrel::testing::reset_peak_rss(companion.pid());

  std::vector<std::unique_ptr<WsTestClient>> slow;
  for (int i = 0; i < plan.slow_readers; ++i)
    slow.push_back(std::make_unique<WsTestClient>(port, /*receive_buffer=*/4096));
  const FloodSent flood = flood_accents(port, plan.pace, plan.length);
  figures.sent = flood.sent;
  figures.flooder_served = flood.taken;
  // A session ended for not reading loses what it sent and the companion never read: then
  // the file and the devices must agree on whatever accent came last.
  std::string last = flood.last;
  if (!flood.taken) {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    last = reading->last_seen();
  }
  figures.last_accent_ms = reading->wait_for_accent(last, std::chrono::seconds(60));
  reading->stop();
  figures.slowest_answer_ms = reading->slowest_ms();
  figures.reader_got_mib = reading->received_mib();
  reading.reset();
  slow.clear();

  std::this_thread::sleep_for(plan.quiet);
  figures.alive = companion.alive();
  figures.rss_quiet_mib = ostrel::testing::rss_mib(companion.pid());
  figures.rss_peak_mib =
      static_cast<double>(ostrel::testing::status_kib(companion.pid(), "VmHWM:")) / 1024.0;
  figures.disk_mib =
      static_cast<double>(bytes_written_to_disk(companion.pid()) - disk_before) / (1024.0 * 1024.0);
  figures.last_accent_saved = companion.saved_accent() == last;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  double scale = 1.0;
  int only = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (arg == "--companion")
      program = value();
    else if (arg == "--scale")
      scale = std::stod(value());
    else if (arg == "--only")
      only = std::stoi(value());
  }
  if (program.empty()) {
    std::fprintf(stderr, "usage: %s --companion PATH [--scale F] [--only 1|2|3]\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  auto scaled = [scale](int seconds) {
    return std::chrono::seconds(std::max(1, static_cast<int>(seconds * scale)));
  };
  const FloodPlan plans[] = {
      {"1.05 MB layout, 20 slow readers, each request once its layout came back", 1'050'000, 20,
       Pace::answered, scaled(60), scaled(30)},
      {"1.07 MB layout, 10 slow readers, as fast as the socket takes them, reading", 1'070'000, 10,
       Pace::socket_reading, scaled(30), scaled(20)},
      {"1.07 MB layout, 10 slow readers, as fast as the socket takes them, never reading",
       1'070'000, 10, Pace::socket_unread, scaled(30), scaled(20)},
  };
  ostrel::testing::PrivateXServer x_server;
  std::printf(
      "| flood | set_accent sent | RSS before MiB | peak MiB | quiet MiB | disk written MiB | "
      "reading device got MiB | its slowest answer ms | last accent: device, layout.json | "
      "companion |\n|---|---|---|---|---|---|---|---|---|---|\n");
  bool passed = true;
  for (int i = 0; i < 3; ++i) {
    if (only != 0 && only != i + 1)
      continue;
    const auto& plan = plans[i];
    const FloodFigures f = run_flood(program, x_server.display(), plan);
    char slowest[32] = "never";
    if (f.slowest_answer_ms)
      std::snprintf(slowest, sizeof slowest, "%.0f", *f.slowest_answer_ms);
    char accent[96] = "never";
    if (f.last_accent_ms)
      std::snprintf(accent, sizeof accent, "after %.0f ms", *f.last_accent_ms);
    if (!f.flooder_served)
      std::strncat(accent, " (flooder's session ended: the last one the companion read)",
                   sizeof accent - std::strlen(accent) - 1);
    std::printf("| %s | %llu | %.0f | %.0f | %.0f | %.0f | %.0f | %s | %s, %s | %s |\n", plan.name,
                static_cast<unsigned long long>(f.sent), f.rss_before_mib, f.rss_peak_mib,
                f.rss_quiet_mib, f.disk_mib, f.reader_got_mib, slowest, accent,
                f.last_accent_saved ? "saved" : "NOT saved", f.alive ? "alive" : "GONE");
    std::fflush(stdout);
    passed = passed && f.alive && f.last_accent_saved && f.last_accent_ms;
  }
  return passed ? 0 : 1;
}
