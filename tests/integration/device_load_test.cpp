// Many devices at once against the real device server: a storm of connections that arrive
// and drop together, and broadcasts sent while devices keep joining and leaving. Small enough
// to finish in seconds, also under ThreadSanitizer, which runs them for their races.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "device/broadcast_hub.hpp"
#include "device/client_registry.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

std::size_t listed_devices() {
  return client_registry().get_clients().size();
}

TEST(DeviceStorm, DevicesArrivingAndDroppingTogetherAreAllGreetedAndAllForgotten) {
  testing::ServerFixture server;
  constexpr int kDevices = 64;
  std::latch arrive(kDevices);
  std::latch all_registered(kDevices + 1);
  std::latch drop(1);
  std::atomic<int> greeted{0};
  std::vector<std::thread> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.emplace_back([&, i] {
      arrive.arrive_and_wait();
      WsTestClient device(server.port());
      if (device.read_type("hello"))
        ++greeted;
      device.send(R"({"type":"client_info","payload":{"protocol":5,"name":"d)" + std::to_string(i) +
                  R"("}})");
      device.sync();
      all_registered.count_down();
      drop.wait();
    });
  }
  all_registered.arrive_and_wait();
  EXPECT_EQ(greeted.load(), kDevices);
  EXPECT_EQ(listed_devices(), static_cast<std::size_t>(kDevices));
  drop.count_down();
  for (auto& device : devices)
    device.join();

  // Every entry goes with its connection, and the list the page last heard of is empty.
  EXPECT_TRUE(testing::eventually([] { return listed_devices() == 0; }));
  EXPECT_TRUE(testing::eventually([&] {
    return server.app()->events_named("client-count-changed").back().payload == R"({"count":0})";
  }));
  WsTestClient late(server.port());
  EXPECT_TRUE(late.read_type("hello"));
}

// Broadcasts numbered in order while other devices join and leave the whole time: a device
// connected throughout gets them in order without one twice, and the last one; the devices
// that come and go are greeted and leave no entry behind.
TEST(DeviceFanOut, BroadcastsKeepTheirOrderWhileDevicesJoinAndLeave) {
  testing::ServerFixture server;
  constexpr int kSteady = 3;
  constexpr int kChurners = 4;
  constexpr int kBroadcasts = 400;
  std::vector<std::unique_ptr<WsTestClient>> steady;
  for (int i = 0; i < kSteady; ++i) {
    steady.push_back(std::make_unique<WsTestClient>(server.port()));
    steady.back()->sync();  // subscribed before the first broadcast
  }

  std::atomic<bool> sending{true};
  std::atomic<int> churn_rounds{0};
  std::atomic<int> churn_failures{0};
  std::vector<std::thread> churners;
  for (int i = 0; i < kChurners; ++i) {
    churners.emplace_back([&] {
      // At least a few rounds each, however fast the broadcasts go.
      for (int round = 0; sending || round < 3; ++round) {
        WsTestClient device(server.port());
        if (!device.read_type("hello"))
          ++churn_failures;
        device.sync();
        if (round % 2 == 0)  // half of them leave while a broadcast is on its way to them
          (void)device.read_type("metric_update", std::chrono::milliseconds(50));
        ++churn_rounds;
      }
    });
  }
  std::thread sender([&] {
    for (int n = 0; n < kBroadcasts; ++n)
      block_on(broadcast_message("metric_update", {{"cpu_percent", n}, {"ram_percent", 0}}));
    sending = false;
  });

  for (auto& device : steady) {
    int last = -1;
    while (last < kBroadcasts - 1) {
      const auto text = device->read_type("metric_update");
      ASSERT_TRUE(text) << "after " << last;
      const int n = parse_json(*text).value()["payload"]["cpu_percent"].get<int>();
      // A reader that fell behind skips to the newest; it never goes back.
      ASSERT_GT(n, last);
      last = n;
    }
  }
  sender.join();
  for (auto& churner : churners)
    churner.join();
  EXPECT_EQ(churn_failures.load(), 0);
  EXPECT_GE(churn_rounds.load(), 3 * kChurners);
  EXPECT_TRUE(
      testing::eventually([] { return listed_devices() == static_cast<std::size_t>(kSteady); }));
}

}  // namespace
}  // namespace ostrel
