/*
 * Puts a server under heavy load from one client and records its resident memory and how long a
 * second device waits meanwhile. The device port floods run in sequence against a separate process
 * given by port and pid, sharing one routine that prepares, floods, times the other device,
 * disconnects and measures again. State left by one flood carries into the next, so each row takes
 * its own starting level. The audio flood instead hosts its server in this process and measures
 * itself. The rows end up in a printed table.
 */
#include "device_floods.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "audio/audio_server.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "support/audio_device.hpp"
#include "support/process_memory.hpp"
#include "support/pulse_server.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel::bench {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using testing::WsTestClient;

double since_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The highest resident memory of `pid` while it lives.
class RssPeak {
 public:
  explicit RssPeak(pid_t pid)
      : pid_(pid), thread_([this] {
          while (!stop_) {
            // Only this thread writes the peak, so the separate load and store lose no update. A
            // spike shorter than the 5 ms pause can go unseen.
            peak_ = std::max(peak_.load(), testing::rss_mib(pid_));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~RssPeak() { finish(); }
  // May be called more than once: the destructor calls it again after an explicit call, and the
  // joinable check skips the second join.
  double finish() {
    stop_ = true;
    if (thread_.joinable())
      thread_.join();
    // One more reading after the join catches growth since the last sample.
    return std::max(peak_.load(), testing::rss_mib(pid_));
  }

 private:
  pid_t pid_;
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  // Declared last because members are initialised in this order: the thread reads the pid and both
  // atomics as soon as it starts.
  std::thread thread_;
};

bool alive(pid_t pid) {
  // A process that has ended but has not been waited for still accepts signal 0, so it must also
  // hold resident memory to count as alive.
  return ::kill(pid, 0) == 0 && testing::rss_mib(pid) > 0;
}

// Milliseconds from the request to the reply of that type; none when it never came.
std::optional<double> answered_ms(WsTestClient& device, const std::string& request,
                                  const std::string& reply) {
  const auto start = Clock::now();
  try {
    device.send(request);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!device.read_type(reply, std::chrono::seconds(120)))
    return std::nullopt;
  return since_ms(start);
}

// Sends `count` texts without reading anything back; stops early when the companion ends
// the session.
void send_without_reading(WsTestClient& flooder, const std::string& text, int count) {
  // This runs on a thread of its own, where an escaping exception would terminate the whole bench.
  // A failed send therefore just ends the flood.
  try {
    for (int i = 0; i < count; ++i)
      flooder.send(text);
  } catch (const std::exception&) {
  }
}

FloodRow run_flood(const std::string& name, std::uint16_t port, pid_t pid,
                   const std::function<void(WsTestClient& flooder)>& prepare,
                   const std::function<void(WsTestClient& flooder)>& flood,
                   const std::string& request, const std::string& reply,
                   std::chrono::seconds settle,
                   const std::function<void(WsTestClient& flooder)>& finish = {}) {
  FloodRow row;
  row.name = name;
  WsTestClient other(port);
  row.other_ms = answered_ms(other, R"({"type":"ping"})", "pong");  // greeted and ready
  // Unread answers soon fill so small a receive buffer, which leaves the rest waiting on the
  // sender's side.
  auto flooder = std::make_unique<WsTestClient>(port, /*receive_buffer=*/4096);
  prepare(*flooder);
  // Taken after the preparation, so what that stored, such as a large clipboard, counts as the
  // starting level and not as growth.
  row.rss_before_mib = testing::rss_mib(pid);
  RssPeak peak(pid);
  // The other device asks once the whole flood has been sent, as the issue's measurements did.
  std::thread flooding([&] { flood(*flooder); });
  flooding.join();
  // Replaces the time of the greeting ping; an empty value here means the request failed or got no
  // reply in time.
  row.other_ms = answered_ms(other, request, reply);
  if (finish)
    finish(*flooder);  // the flood's own work is over
  // The session closes before the pause, so the later reading shows what stays behind once the
  // flooder has gone. Peak sampling goes on through the pause.
  flooder.reset();
  std::this_thread::sleep_for(settle);
  row.rss_peak_mib = peak.finish();
  row.rss_after_mib = testing::rss_mib(pid);
  row.alive = alive(pid);
  return row;
}

}  // namespace

std::vector<FloodRow> device_port_floods(std::uint16_t port, pid_t pid,
                                         const std::string& press_button) {
  std::vector<FloodRow> rows;
  const auto nothing = [](WsTestClient&) {};

  // 4 MiB on the clipboard, then 20,000 `clip_get` never read.
  rows.push_back(run_flood(
      "clip_get x20,000 of a 4 MiB clipboard", port, pid,
      [](WsTestClient& flooder) {
        // The text is 4,194,240 characters; with 51 bytes of JSON around it the message is
        // 4,194,291 bytes, 13 short of 4 MiB.
        flooder.send(R"({"type":"clip_set","payload":{"reqId":0,"text":")" +
                     std::string(4 * 1024 * 1024 - 64, 'q') + "\"}}");
        (void)flooder.read_type("clip_ack", std::chrono::seconds(60));
      },
      [](WsTestClient& flooder) {
        send_without_reading(flooder, R"({"type":"clip_get","payload":{"reqId":1}})", 20'000);
      },
      R"({"type":"clip_get","payload":{"reqId":"other"}})", "clip_data", std::chrono::seconds(2)));
  // Once the process is gone the next flood would have nothing to connect to, so the rows so far
  // are returned.
  if (!rows.back().alive)
    return rows;

  // 20,000 presses of a saved macro whose step waits; the runs end a few seconds later.
  const std::string press = R"({"type":"press","payload":)" + press_button + "}";
  rows.push_back(run_flood(
      "press x20,000 of a saved macro with a delay", port, pid, nothing,
      [&press](WsTestClient& flooder) { send_without_reading(flooder, press, 20'000); },
      R"({"type":"ping"})", "pong", std::chrono::seconds(8)));
  if (!rows.back().alive)
    return rows;

  // One 15 MiB `ping` of five million empty objects.
  std::string values = R"({"type":"ping","payload":[)";
  // From a 26-byte opening, 5,242,869 rounds of three bytes reach 15,728,633. The closing four
  // bytes add the last object without a comma, giving 15,728,637 bytes, 3 under 15 MiB.
  while (values.size() < 15 * 1024 * 1024 - 8)
    values += "{},";
  values += "{}]}";
  rows.push_back(run_flood(
      "one 15 MiB message of 5 million {}", port, pid, nothing,
      [&values](WsTestClient& flooder) { send_without_reading(flooder, values, 1); },
      R"({"type":"ping"})", "pong", std::chrono::seconds(2),
      // Its own answer, once read, or the end of its session.
      [](WsTestClient& flooder) { (void)flooder.read_type("pong", std::chrono::seconds(120)); }));
  return rows;
}

FloodRow audio_port_flood() {
  FloodRow row;
  row.name = "audio port: 64 idle connections that never read";
  testing::PrivatePulseServer pulse;
  pulse.add_default_sink("ostrel_flood");
  AudioServer server(0);
  if (auto started = block_on(server.sync(Json::parse(R"({"b":{"buttonKind":"relay"}})")));
      !started)
    throw std::runtime_error(started.error());
  const auto port = server.tcp_port();
  // The server runs in this process, so the readings also include the bench's own memory.
  const pid_t self = ::getpid();
  row.rss_before_mib = testing::rss_mib(self);
  RssPeak peak(self);

  // The flood comes from another loopback address than the device.
  asio::io_context io;
  std::vector<tcp::socket> idle;
  // Started before the idle connections are opened, so the reported wait covers opening them and
  // every failed try.
  const auto start = Clock::now();
  for (int i = 0; i < 64; ++i) {
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.open(tcp::v4(), error);
    socket.set_option(asio::socket_base::receive_buffer_size(4096), error);
    socket.bind(tcp::endpoint(asio::ip::make_address_v4("127.0.0.2"), 0), error);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    // Keeping the socket in the list holds its connection open; one that failed to connect is
    // closed at the end of the round.
    if (!error)
      idle.push_back(std::move(socket));
  }
  // A device asks for a stream until it gets one.
  while (Clock::now() - start < std::chrono::seconds(60)) {
    // Each try uses a fresh connection. If none gets a header within the minute, the time stays
    // empty and prints as "never".
    try {
      testing::AudioDevice device(port);
      device.send_hello(0, testing::kPcm, 0);
      if (device.read_header_v2()) {
        row.other_ms = since_ms(start);
        break;
      }
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  idle.clear();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  row.rss_peak_mib = peak.finish();
  row.rss_after_mib = testing::rss_mib(self);
  (void)block_on(server.sync(Json::object()));
  return row;
}

void print_flood_rows(const std::vector<FloodRow>& rows) {
  std::printf(
      "\n| flood | RSS before MiB | RSS peak MiB | RSS after MiB | other device ms | "
      "companion |\n|---|---|---|---|---|---|\n");
  for (const auto& row : rows) {
    char other[32] = "never";
    if (row.other_ms)
      std::snprintf(other, sizeof other, "%.0f", *row.other_ms);
    std::printf("| %s | %.0f | %.0f | %.0f | %s | %s |\n", row.name.c_str(), row.rss_before_mib,
                row.rss_peak_mib, row.rss_after_mib, other, row.alive ? "alive" : "GONE");
  }
}

}  // namespace ostrel::bench
