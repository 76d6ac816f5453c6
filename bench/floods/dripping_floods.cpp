// Load driver: connections that each send all but 64 bytes of a 1 MiB message and then one
// byte every 3 s (within the limit on a message that stops arriving), against the program
// users run on a private X server and bus, while a phone of another address sends large
// messages.
//
//   ostrel_dripping_floods --companion PATH [--count N] [--seconds S]
//
// Two floods, each against a companion of its own: N connections (110) from one address, and
// N spread over eight (127.0.0.1 to 127.0.0.8). Once they have sent their megabyte, the phone
// (127.0.0.200) sends for S seconds (90) a ping, then in turn a 4 MiB `clip_set` or a 3 MB
// `sound_upload`, each once the one before was answered, or refused (then it connects again).
// A row gives the companion's resident memory before, at its peak and once the drippers have
// gone; how many drippers were still connected after the S seconds; how many of the phone's
// large messages were answered, and the longest wait for an answer to one and to a ping.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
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
constexpr std::size_t kHeldBack = 64;
constexpr auto kDripEvery = 3s;
constexpr const char* kPhoneAddress = "127.0.0.200";

// One large message of the phone, and the type of its answer.
struct LargeMessage {
  std::string text;
  std::string answer;
  std::size_t tried = 0;
  std::size_t answered = 0;
};

// The phone of another address: a ping, then the next of its large messages, and again.
class Phone {
 public:
  Phone(std::uint16_t port, std::vector<LargeMessage>& messages)
      : port_(port), messages_(messages) {}

  void run(Clock::time_point until) {
    std::unique_ptr<WsTestClient> device;
    for (std::size_t turn = 0; Clock::now() < until; ++turn) {
      try {
        if (!device) {
          device = std::make_unique<WsTestClient>(port_, std::nullopt, kPhoneAddress);
          device->sync();
        }
        auto start = Clock::now();
        device->send(R"({"type":"ping"})");
        if (!device->read_type("pong", 60s))
          throw std::runtime_error("no pong");
        worst_ping_ = std::max(worst_ping_, ostrel::bench::ms_since(start));
        LargeMessage& message = messages_[turn % messages_.size()];
        ++message.tried;
        start = Clock::now();
        device->send(message.text);
        if (!device->read_type(message.answer, 60s))
          throw std::runtime_error("refused");
        ++message.answered;
        worst_large_ = std::max(worst_large_, ostrel::bench::ms_since(start));
      } catch (const std::exception&) {
        device.reset();
        std::this_thread::sleep_for(1s);
      }
    }
  }

  std::optional<double> worst_large_ms() const {
    return worst_large_ > 0 ? std::optional<double>(worst_large_) : std::nullopt;
  }
  std::optional<double> worst_ping_ms() const {
    return worst_ping_ > 0 ? std::optional<double>(worst_ping_) : std::nullopt;
  }

 private:
  std::uint16_t port_;
  std::vector<LargeMessage>& messages_;
  double worst_large_ = 0;
  double worst_ping_ = 0;
};

struct Row {
  std::string name;
  double before = 0;
  double peak = 0;
  double after = 0;
  std::size_t drippers = 0;
  std::size_t open_at_end = 0;
  std::vector<LargeMessage> messages;
  std::optional<double> large_ms;
  std::optional<double> ping_ms;
};

std::unique_ptr<RawWsClient> dripper(std::uint16_t port, const std::string& from,
                                     const std::string& part) {
  auto device = std::make_unique<RawWsClient>(port, from);
  if (device->upgrade() != 101)
    return nullptr;
  device->send_frame(0x2, part, true, part.size() + kHeldBack);
  return device;
}

Row run_flood(const std::string& program, const std::string& name, std::size_t count, int addresses,
              std::chrono::seconds length) {
  ostrel::testing::PrivateXServer x_server;
  ostrel::testing::PrivateSessionBus bus;
  ostrel::bench::FloodCompanion companion(
      program, "ostrel-dripping-floods",
      R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[{"id":"quick","label":"Q",)"
      R"("backgroundColor":"#000000","actionType":"page"}]}]}]})",
      x_server.display(), bus.address());
  Row row;
  row.name = name;
  row.drippers = count;
  row.messages = {
      {R"({"type":"clip_set","payload":{"reqId":0,"text":")" + std::string(4 * kMiB - 64, 'q') +
           "\"}}",
       "clip_ack"},
      {R"({"type":"sound_upload","payload":{"buttonId":"quick","name":"a.mp3","data":")" +
           std::string(3'000'000, 'A') + "\"}}",
       "toast"},
  };
  std::this_thread::sleep_for(2s);
  row.before = ostrel::testing::rss_mib(companion.pid());
  ostrel::bench::RssPeak peak(companion.pid());

  const std::string part(kMiB - kHeldBack, 'd');
  std::vector<std::unique_ptr<RawWsClient>> drippers(count);
  ostrel::bench::start_flooders(count, [&](std::size_t i) {
    const std::string from = "127.0.0." + std::to_string(1 + i % addresses);
    drippers[i] = dripper(companion.port(), from, part);
  });

  const auto until = Clock::now() + length;
  std::atomic<bool> dripping{true};
  std::thread drip([&] {
    for (std::size_t dripped = 0; dripping && dripped < kHeldBack - 1; ++dripped) {
      const auto next = Clock::now() + kDripEvery;
      for (auto& device : drippers) {
        try {
          if (device && ostrel::bench::still_open(*device))
            device->send_bytes("d");
        } catch (const std::exception&) {
        }
      }
      while (dripping && Clock::now() < next)
        std::this_thread::sleep_for(50ms);
    }
  });
  Phone phone(companion.port(), row.messages);
  phone.run(until);
  dripping = false;
  drip.join();
  for (const auto& device : drippers)
    row.open_at_end += device && ostrel::bench::still_open(*device) ? 1 : 0;
  row.large_ms = phone.worst_large_ms();
  row.ping_ms = phone.worst_ping_ms();
  drippers.clear();
  std::this_thread::sleep_for(5s);
  row.peak = peak.finish();
  row.after = ostrel::testing::rss_mib(companion.pid());
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program;
  std::size_t count = 110;
  long seconds = 90;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--companion" && i + 1 < argc)
      program = argv[++i];
    else if (arg == "--count" && i + 1 < argc)
      count = std::stoul(argv[++i]);
    else if (arg == "--seconds" && i + 1 < argc)
      seconds = std::stol(argv[++i]);
  }
  if (program.empty()) {
    std::fprintf(stderr, "usage: %s --companion PATH [--count N] [--seconds S]\n", argv[0]);
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  const auto length = std::chrono::seconds(seconds);
  std::vector<Row> rows;
  rows.push_back(
      run_flood(program, std::to_string(count) + " drippers from one address", count, 1, length));
  rows.push_back(
      run_flood(program, std::to_string(count) + " drippers over 8 addresses", count, 8, length));

  std::printf(
      "\n| flood | RSS before MiB | peak MiB | once gone MiB | drippers open after %lds | "
      "phone's 4 MiB clip_set answered | phone's 3 MB sound_upload answered | "
      "longest answer to one ms | longest pong ms |\n"
      "|---|---|---|---|---|---|---|---|---|\n",
      seconds);
  for (const auto& row : rows) {
    auto ms = [](std::optional<double> value) {
      return value ? std::to_string(static_cast<long>(*value)) : std::string("never");
    };
    std::printf("| %s | %.0f | %.0f | %.0f | %zu of %zu | %zu of %zu | %zu of %zu | %s | %s |\n",
                row.name.c_str(), row.before, row.peak, row.after, row.open_at_end, row.drippers,
                row.messages[0].answered, row.messages[0].tried, row.messages[1].answered,
                row.messages[1].tried, ms(row.large_ms).c_str(), ms(row.ping_ms).c_str());
  }
  return 0;
}
