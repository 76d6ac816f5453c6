// Floods from one device on the device port, as a LAN host without a login can send them:
// thousands of presses of a saved macro that waits, and one message of millions of values.
// The companion lives, its memory stays within the bound each test states, and another
// device is served meanwhile.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions/action_operations.hpp"
#include "actions/button_runner.hpp"
#include "actions/press_runs.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "core/task_condition.hpp"
#include "support/process_memory.hpp"
#include "support/raw_ws_client.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using testing::RawWsClient;
using testing::WsTestClient;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Steps that type text wait until the test lets them go: a run stays in flight as long as
// the test wants, like a macro whose step waits a minute. The runs touch the object to their
// last step, so it lets them go and waits for every run to end before it goes.
class HeldSteps {
 public:
  HeldSteps() {
    action_operations() = ActionOperations{};
    action_operations().type_text = [this](AppHandle&, const std::string& text) -> Task<Status> {
      {
        std::lock_guard guard(lock_);
        ++started_[text];
      }
      co_await gate_.wait_until([this] { return released_.load(); });
      ++ended_;
      co_return Status{};
    };
  }
  ~HeldSteps() {
    release();
    EXPECT_TRUE(testing::eventually([] { return device_press_runs().in_flight() == 0; }, 60s))
        << device_press_runs().in_flight() << " press runs never ended";
    action_operations() = ActionOperations{};
  }
  HeldSteps(const HeldSteps&) = delete;
  HeldSteps& operator=(const HeldSteps&) = delete;

  std::size_t started(const std::string& text) {
    std::lock_guard guard(lock_);
    return started_[text];
  }
  std::size_t all_started() {
    std::lock_guard guard(lock_);
    std::size_t all = 0;
    for (const auto& [text, count] : started_)
      all += count;
    return all;
  }
  std::size_t ended() const { return ended_.load(); }
  void release() {
    released_ = true;
    gate_.notify_all();
  }

 private:
  std::mutex lock_;
  std::map<std::string, std::size_t> started_;
  std::atomic<std::size_t> ended_{0};
  std::atomic<bool> released_{false};
  TaskCondition gate_;
};

std::string macro(const std::string& id, const std::string& text) {
  return R"({"id":")" + id +
         R"(","label":"M","backgroundColor":"#000000","actionType":"page","steps":[)"
         R"({"actionType":"text","textValue":")" +
         text + R"(","delayMs":1}]})";
}

// Saves a macro for the flood ("wait", its step text "flood") and one for the other device
// ("mine", "other"), and runs devices' presses as the program does.
bool save_the_two_macros(testing::ServerFixture& server) {
  const Json layout = Json::parse(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[)" +
                                  macro("wait", "flood") + "," + macro("mine", "other") + "]}]}]}");
  if (!block_on(save_layout(*server.app(), layout)).has_value())
    return false;
  auto app = server.app();
  app->listen("trigger-macro",
              [app](const std::string& payload) { handle_trigger_macro(app, payload); });
  return true;
}

TEST(DeviceFloods, PressesOfAWaitingMacroPastTheBoundAreDroppedAndTheirMemoryComesBack) {
  testing::ServerFixture server;
  HeldSteps steps;
  ASSERT_TRUE(save_the_two_macros(server));
  WsTestClient flooder(server.port());
  WsTestClient other(server.port(), std::nullopt, "127.0.0.2");  // another host
  flooder.sync();
  other.sync();

  // 10,000 presses of the saved macro, none of whose runs can end meanwhile.
  const std::string press = R"({"type":"press","payload":)" + macro("wait", "flood") + "}";
  const long rss_before = testing::rss_kib();
  testing::reset_peak_rss();
  const long peak_before = testing::peak_rss_kib();
  ::testing::internal::CaptureStderr();
  const auto flood_began = std::chrono::steady_clock::now();
  for (int i = 0; i < 10'000; ++i)
    flooder.send(press);
  flooder.sync();
  // One line about the dropped presses per 10 s at most.
  const auto most_lines =
      1 + static_cast<std::size_t>((std::chrono::steady_clock::now() - flood_began) / 10s);
  // One device runs at most 64 of them at once; the rest are dropped.
  ASSERT_TRUE(testing::eventually([&] { return steps.started("flood") >= 64; }, 60s));
  // Another device's press still runs while the flood's runs wait.
  other.send(R"({"type":"press","payload":)" + macro("mine", "other") + "}");
  EXPECT_TRUE(testing::eventually([&] { return steps.started("other") == 1; }, 30s));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(steps.started("flood"), 64u);
  const std::size_t lines = count_of(log, "press from " + flooder.conn() + " dropped");
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LE(lines, most_lines) << log;
  // A waiting run costs kilobytes: 10,000 of them took some 55 MB.
  if (!testing::kSanitizerHeap)
    EXPECT_LT(testing::peak_rss_kib() - peak_before, 16 * 1024);

  // The runs end; their memory goes back to the system, and new presses run again.
  steps.release();
  ASSERT_TRUE(testing::eventually([&] { return steps.ended() == steps.all_started(); }, 60s));
  if (!testing::kSanitizerHeap)
    EXPECT_LT(testing::rss_kib() - rss_before, 8 * 1024);
  flooder.send(press);
  EXPECT_TRUE(testing::eventually([&] { return steps.started("flood") == 65; }, 30s));
}

// Runs in flight are bounded per host, not per connection: a host that opens five connections
// and presses from each still leaves runs to another host.
TEST(DeviceFloods, TheConnectionsOfOneHostShareItsRunsAndAnotherHostsPressRuns) {
  testing::ServerFixture server;
  HeldSteps steps;
  ASSERT_TRUE(save_the_two_macros(server));
  std::vector<std::unique_ptr<WsTestClient>> connections;
  for (int i = 0; i < 5; ++i)
    connections.push_back(std::make_unique<WsTestClient>(server.port()));
  WsTestClient other(server.port(), std::nullopt, "127.0.0.2");
  other.sync();

  // Each connection presses more than a host may run; once each has had its pong, every one
  // of its presses has taken its place or been dropped.
  const std::string press = R"({"type":"press","payload":)" + macro("wait", "flood") + "}";
  ::testing::internal::CaptureStderr();
  for (auto& connection : connections) {
    for (std::size_t i = 0; i < PressRuns::kPerHost; ++i)
      connection->send(press);
  }
  for (auto& connection : connections)
    connection->sync();
  ASSERT_TRUE(testing::eventually([&] { return steps.started("flood") >= PressRuns::kPerHost; }));
  other.send(R"({"type":"press","payload":)" + macro("mine", "other") + "}");
  EXPECT_TRUE(testing::eventually([&] { return steps.started("other") == 1; }, 30s));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(steps.started("flood"), PressRuns::kPerHost);
  EXPECT_EQ(device_press_runs().in_flight(), PressRuns::kPerHost + 1);

  steps.release();
  ASSERT_TRUE(testing::eventually([&] { return device_press_runs().in_flight() == 0; }, 60s));
}

// A device past its greeting.
std::unique_ptr<RawWsClient> raw_device_past_greeting(std::uint16_t port) {
  auto device = std::make_unique<RawWsClient>(port);
  EXPECT_EQ(device->upgrade(), 101);
  EXPECT_TRUE(device->read_type("hello"));
  EXPECT_TRUE(device->read_type("sync_layout"));
  return device;
}

TEST(DeviceFloods, OneMessageOfMillionsOfValuesEndsItsSessionWithinAFewTimesItsSize) {
  testing::ServerFixture server;
  WsTestClient other(server.port());
  other.sync();
  auto flooder = raw_device_past_greeting(server.port());

  // 15 MiB of `{}`: five million values in one frame under the frame limit.
  constexpr std::size_t kSize = 15 * 1024 * 1024;
  std::string text = R"({"type":"ping","payload":[)";
  text.reserve(kSize + 8);
  while (text.size() < kSize)
    text += "{},";
  text += "{}]}";
  testing::reset_peak_rss();
  const long peak_before = testing::peak_rss_kib();
  flooder->send_text(text);

  // The session ends, telling the device why (1009, message too big), and no pong comes.
  std::vector<testing::RawFrame> frames;
  bool ended = false;
  for (auto frame = flooder->read_frame(); frame; frame = flooder->read_frame())
    frames.push_back(std::move(*frame));
  ended = flooder->ended(1s);
  EXPECT_TRUE(ended);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, 0x8);
  EXPECT_EQ(frames[0].payload, std::string("\x03\xf1", 2));
  // The other device is answered once the message is refused.
  const auto asked = std::chrono::steady_clock::now();
  other.send(R"({"type":"ping"})");
  EXPECT_TRUE(other.read_type("pong", 30s));
  RecordProperty("other_device_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - asked)
                                      .count()));
  // The text and its masked copy here, the frame as read and unmasked there: about four
  // times its size, where the document built from it took 500 MB.
  if (!testing::kSanitizerHeap)
    EXPECT_LT(testing::peak_rss_kib() - peak_before, 6 * 15 * 1024);
}

}  // namespace
}  // namespace ostrel
