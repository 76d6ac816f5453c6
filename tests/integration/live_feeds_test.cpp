// The live button feeds end to end: the real loops, the real device server and a real
// WebSocket client that sees the values arrive.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "actions/custom_data_feed.hpp"
#include "actions/metrics_feed.hpp"
#include "core/device_link.hpp"
#include "support/cancellable_task.hpp"
#include "support/raw_ws_client.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

Task<void> counted_read(std::string id, std::string command,
                        std::shared_ptr<ReadsInFlight> in_flight,
                        std::shared_ptr<std::atomic<int>> running) {
  co_await run_custom_read(std::move(id), std::move(command), std::move(in_flight));
  --*running;
}

// The program's hooks, with the readers counted so that none outlives the test.
CustomFeedHooks counting_hooks(std::shared_ptr<std::atomic<int>> running) {
  CustomFeedHooks hooks = default_custom_feed_hooks();
  hooks.start_read = [running](std::string id, std::string command,
                               std::shared_ptr<ReadsInFlight> in_flight) {
    ++*running;
    spawn(counted_read(std::move(id), std::move(command), std::move(in_flight), running));
  };
  return hooks;
}

TEST(LiveFeeds, MetricsAndCustomValuesReachAConnectedDevice) {
  testing::ServerFixture server;
  server.config().write("layout.json", R"({"pages":[{"id":"p","buttons":[
      {"id":"m1","buttonKind":"monitor","monitorConfig":{"intervalMs":1000}},
      {"id":"c1","buttonKind":"custom",
       "customConfig":{"readCommand":"  echo \"load $((40 + 2))\"  ","intervalMs":500}}]}]})");
  WsTestClient device(server.port());

  auto running = std::make_shared<std::atomic<int>>(0);
  CustomFeedHooks hooks = counting_hooks(running);
  {
    testing::CancellableTask metrics(run_metrics_loop(server.config().config_dir()));
    testing::CancellableTask custom(
        run_custom_data_loop(server.config().config_dir(), steady_feed_clock(), hooks));

    auto metric = device.read_type("metric_update");
    ASSERT_TRUE(metric);
    const Json payload = Json::parse(*metric)["payload"];
    ASSERT_EQ(payload.size(), 2u) << *metric;
    ASSERT_TRUE(payload["cpu_percent"].is_number()) << *metric;
    EXPECT_GE(payload["cpu_percent"].get<double>(), 0.0);
    EXPECT_LE(payload["cpu_percent"].get<double>(), 100.0);
    EXPECT_GT(payload["ram_percent"].get<double>(), 0.0);
    EXPECT_LE(payload["ram_percent"].get<double>(), 100.0);

    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(device.read_type("custom_value"),
                R"({"type":"custom_value","payload":{"id":"c1","value":"load 42"}})");
    }
  }
  EXPECT_TRUE(testing::eventually([&] { return *running == 0; }));
}

TEST(LiveFeeds, ADeviceConnectingAfterAQuietPeriodGetsItsFeedValues) {
  testing::ServerFixture server;
  server.config().write("layout.json", R"({"pages":[{"id":"p","buttons":[
      {"id":"m1","buttonKind":"monitor","monitorConfig":{"intervalMs":1000}},
      {"id":"c1","buttonKind":"custom","customConfig":{"readCommand":"echo ready"}}]}]})");
  auto running = std::make_shared<std::atomic<int>>(0);
  std::promise<void> asleep;
  std::atomic<bool> told{false};
  CustomFeedHooks hooks = counting_hooks(running);
  // The feed tells when it goes to sleep for want of a device, then sleeps as it would.
  hooks.until_connected = [&asleep, &told, wait = hooks.until_connected]() {
    if (!told.exchange(true))
      asleep.set_value();
    return wait();
  };
  {
    testing::CancellableTask metrics(run_metrics_loop(server.config().config_dir()));
    testing::CancellableTask custom(
        run_custom_data_loop(server.config().config_dir(), steady_feed_clock(), hooks));
    ASSERT_EQ(asleep.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the feed never waited for a device";

    WsTestClient device(server.port());
    EXPECT_EQ(device.read_type("custom_value"),
              R"({"type":"custom_value","payload":{"id":"c1","value":"ready"}})");
    EXPECT_TRUE(device.read_type("metric_update"));
  }
  EXPECT_TRUE(testing::eventually([&] { return *running == 0; }));
}

// The feed sleeps through rounds with nothing due; a device that comes just after the last one
// left is served as though a round had seen none connected.
TEST(LiveFeeds, ADeviceComingJustAfterTheLastOneLeftGetsTheCustomValuesAtOnce) {
  testing::ServerFixture server;
  server.config().write("layout.json", R"({"pages":[{"id":"p","buttons":[
      {"id":"c1","buttonKind":"custom",
       "customConfig":{"readCommand":"echo ready","intervalMs":86400000}}]}]})");
  auto running = std::make_shared<std::atomic<int>>(0);
  CustomFeedHooks hooks = counting_hooks(running);
  const std::string value = R"({"type":"custom_value","payload":{"id":"c1","value":"ready"}})";
  {
    testing::CancellableTask custom(
        run_custom_data_loop(server.config().config_dir(), steady_feed_clock(), hooks));
    {
      WsTestClient first(server.port());
      EXPECT_EQ(first.read_type("custom_value"), value);
    }
    ASSERT_TRUE(testing::eventually([] { return device_link().connection_count() == 0; }));
    WsTestClient next(server.port());
    EXPECT_EQ(next.read_type("custom_value"), value) << "due again only in a day";
  }
  EXPECT_TRUE(testing::eventually([&] { return *running == 0; }));
}

// A device counts as connected as soon as its first bytes arrive, but hears broadcasts only
// once its upgrade is done: a value read in between went to nobody and came again only at the
// button's next interval.
TEST(LiveFeeds, ADeviceSlowToFinishItsUpgradeStillGetsTheCustomValues) {
  testing::ServerFixture server;
  server.config().write("layout.json", R"({"pages":[{"id":"p","buttons":[
      {"id":"c1","buttonKind":"custom",
       "customConfig":{"readCommand":"echo ready","intervalMs":86400000}}]}]})");
  auto running = std::make_shared<std::atomic<int>>(0);
  auto started = std::make_shared<std::atomic<int>>(0);
  CustomFeedHooks hooks = counting_hooks(running);
  hooks.start_read = [started, start = hooks.start_read](std::string id, std::string command,
                                                         std::shared_ptr<ReadsInFlight> in_flight) {
    ++*started;
    start(std::move(id), std::move(command), std::move(in_flight));
  };
  {
    testing::CancellableTask custom(
        run_custom_data_loop(server.config().config_dir(), steady_feed_clock(), hooks));
    testing::RawWsClient device(server.port());
    const std::string request = device.upgrade_request();
    const std::size_t first_line = request.find("\r\n") + 2;
    device.send_bytes(request.substr(0, first_line));
    ASSERT_TRUE(testing::eventually([] { return device_link().connection_count() == 1; }));
    // Room for a read to run and end while the upgrade is still unfinished, as it did.
    (void)testing::eventually([&] { return *started > 0 && *running == 0; },
                              std::chrono::seconds(3));
    device.send_bytes(request.substr(first_line));
    ASSERT_EQ(device.upgrade_answer(), 101);
    EXPECT_EQ(device.read_type("custom_value", std::chrono::seconds(20)),
              R"({"type":"custom_value","payload":{"id":"c1","value":"ready"}})")
        << "due again only in a day";
  }
  EXPECT_TRUE(testing::eventually([&] { return *running == 0; }));
}

}  // namespace
}  // namespace ostrel
