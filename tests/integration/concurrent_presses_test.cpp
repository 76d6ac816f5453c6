// Several devices pressing at once while the layout is saved again and again: every press the
// saved buttons allow runs once, with the real command runner and a stand-in for typing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_operations.hpp"
#include "actions/button_runner.hpp"
#include "actions/press_runs.hpp"
#include "actions/process_actions.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "support/fake_programs.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

std::size_t line_count(const std::filesystem::path& path) {
  std::ifstream file(path);
  return static_cast<std::size_t>(
      std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

std::string press(const std::string& id, const std::string& fields) {
  return R"({"type":"press","payload":{"id":")" + id +
         R"(","label":"L","backgroundColor":"#000000",)" + fields + "}}";
}

TEST(ConcurrentPresses, EveryAllowedPressFromSeveralDevicesRunsOnceWhileTheLayoutIsSaved) {
  testing::ServerFixture server;
  testing::FakePrograms fakes;  // PATH holds nothing real; `echo` is the shell's own
  const auto runs = server.config().root() / "runs";
  std::mutex lock;
  std::vector<std::string> typed;
  ActionOperations& ops = action_operations();
  ops.run_shell_command = [](std::string command) { return run_shell_command(std::move(command)); };
  ops.type_text = [&](AppHandle&, const std::string& text) -> Task<Status> {
    std::lock_guard guard(lock);
    typed.push_back(text);
    co_return Status();
  };
  auto app = server.app();
  app->listen("trigger-macro",
              [app](const std::string& payload) { handle_trigger_macro(app, payload); });

  const std::string command = "echo ran >> " + runs.string();
  const auto layout = [&](int version) {
    return Json::parse(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[
        {"id":"cmd","actionType":"command","commandValue":")" +
                       command + R"("},
        {"id":"say","actionType":"text","textValue":"hi"},
        {"id":"extra","actionType":"text","textValue":"v)" +
                       std::to_string(version) + R"("}]}]}]})");
  };
  ASSERT_TRUE(block_on(save_layout(*app, layout(0))).has_value());

  constexpr int kDevices = 4;
  constexpr int kPresses = 10;
  std::latch start(kDevices + 1);
  std::atomic<bool> pressing{true};
  std::thread saver([&] {
    start.arrive_and_wait();
    for (int version = 1; pressing || version < 5; ++version)
      EXPECT_TRUE(block_on(save_layout(*app, layout(version))).has_value());
  });
  std::vector<std::thread> devices;
  for (int d = 0; d < kDevices; ++d) {
    devices.emplace_back([&, d] {
      // Each device a host of its own, as phones are: the runs in flight are bounded per host.
      testing::WsTestClient device(server.port(), std::nullopt, "127.0.0." + std::to_string(d + 1));
      device.sync();
      start.arrive_and_wait();
      for (int i = 0; i < kPresses; ++i) {
        device.send(press("cmd", R"("actionType":"command","commandValue":")" + command + "\""));
        device.send(press("say", R"("actionType":"text","textValue":"hi")"));
        // Not what the button says: dropped, however many presses run beside it.
        device.send(press("say", R"("actionType":"text","textValue":"rm")"));
      }
      device.sync();
    });
  }
  for (auto& device : devices)
    device.join();

  constexpr std::size_t kAllowed = kDevices * kPresses;
  EXPECT_TRUE(testing::eventually([&] { return line_count(runs) == kAllowed; }))
      << line_count(runs) << " of " << kAllowed << " commands ran";
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard guard(lock);
    return typed.size() == kAllowed;
  }));
  pressing = false;
  saver.join();
  // The runs type into this test's `typed` under its `lock`: none is left when they go.
  EXPECT_TRUE(testing::eventually([] { return device_press_runs().in_flight() == 0; }));
  std::lock_guard guard(lock);
  EXPECT_EQ(typed, std::vector<std::string>(kAllowed, "hi"));
  EXPECT_EQ(line_count(runs), kAllowed);
  action_operations() = ActionOperations{};
}

}  // namespace
}  // namespace ostrel
