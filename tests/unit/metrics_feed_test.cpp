// The metrics feed: the period the layout asks for, the payload's numbers, and the sampling
// schedule on a manual clock with the real hub.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "actions/metrics_feed.hpp"
#include "device/ws_message.hpp"
#include "support/hub_probe.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using std::chrono::milliseconds;

// One table row: a layout as JSON text and the sampling period it must give; `name` is printed
// when a row fails.
struct IntervalCase {
  const char* name;
  const char* layout;
  milliseconds expected;
};

// The rows pin down one rule: take the smallest `intervalMs` among monitor buttons, hold it
// between 1000 ms and 24 hours, and use 5000 ms when none counts. In the second row 3000, 1500 and
// 1100 are present, but 1100 belongs to a "custom" button, so the result is 1500. A value that
// does not count is skipped rather than raised: -2000 lifted to the minimum would have given 1000
// instead of 4000.
TEST(MetricsInterval, SmallestMonitorIntervalOfTheShownButtons) {
  const IntervalCase cases[] = {
      {"no monitor buttons", R"({"pages":[{"buttons":[{"buttonKind":"action"}]}]})",
       milliseconds(5000)},
      {"smallest of the monitor buttons",
       R"({"pages":[{"buttons":[
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":3000}}]},
          {"buttons":[{"buttonKind":"monitor","monitorConfig":{"intervalMs":1500}},
            {"buttonKind":"custom","monitorConfig":{"intervalMs":1100}}]}]})",
       milliseconds(1500)},
      {"raised to 1000", R"({"pages":[{"buttons":[
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":200}}]}]})",
       milliseconds(1000)},
      {"zero raised to 1000", R"({"buttons":[
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":0}}]})",
       milliseconds(1000)},
      {"fractions, negatives and texts do not count", R"({"pages":[{"buttons":[
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":2500.0}},
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":1500.5}},
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":-2000}},
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":"1200"}},
            {"buttonKind":"monitor","monitorConfig":{}},
            {"buttonKind":"monitor"},
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":4000}}]}]})",
       milliseconds(4000)},
      {"other boards are not looked at", R"({
          "boards":[{"id":"b2","pages":[{"buttons":[
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":1000}}]}]}],
          "pages":[{"buttons":[{"buttonKind":"monitor","monitorConfig":{"intervalMs":3000}}]}]})",
       milliseconds(3000)},
      {"non-empty pages win over the legacy list", R"({
          "pages":[{"id":"p"}],
          "buttons":[{"buttonKind":"monitor","monitorConfig":{"intervalMs":2000}}]})",
       milliseconds(5000)},
      {"empty pages fall back to the legacy list", R"({
          "pages":[],
          "buttons":[{"buttonKind":"monitor","monitorConfig":{"intervalMs":2000}}]})",
       milliseconds(2000)},
      {"empty pages and no legacy list", R"({"pages":[]})", milliseconds(5000)},
      {"junk pages and buttons skipped", R"({"pages":[null,3,{"buttons":"x"},{"buttons":[
            7,{"buttonKind":"monitor","monitorConfig":{"intervalMs":1200}}]}]})",
       milliseconds(1200)},
      {"not an object", "[1,2]", milliseconds(5000)},
      {"absurdly long intervals are cut to a day", R"({"buttons":[
            {"buttonKind":"monitor","monitorConfig":{"intervalMs":18446744073709551615}}]})",
       milliseconds(std::chrono::hours(24))},
  };
  // Parsing from text keeps the kind of each number: 2500.0 arrives as a floating-point value and
  // is skipped although it is whole, and 18446744073709551615 is the largest unsigned 64-bit
  // value, which a signed millisecond count of that width could not hold before being cut to a
  // day.
  for (const auto& c : cases)
    EXPECT_EQ(metrics_interval_of_layout(Json::parse(c.layout)), c.expected) << c.name;
}

// The steps rewrite one file in one directory, so each read must reflect the file as it stands
// then. A file that is missing or cannot be read as JSON gives the default period, not an error.
TEST(MetricsInterval, ReadFromTheRawLayoutFileOrTheDefault) {
  testing::TempConfig config;
  const auto dir = config.config_dir();
  EXPECT_EQ(block_on(read_metrics_interval(dir)), milliseconds(5000)) << "no file";

  config.write("layout.json", "{not json");
  EXPECT_EQ(block_on(read_metrics_interval(dir)), milliseconds(5000)) << "invalid JSON";

  // An ordinary literal, because a raw string would not turn \xff into the single invalid byte.
  // The rest is well formed and asks for 1500, so getting 5000 shows that one bad byte in an
  // unrelated label rejects the whole document.
  config.write("layout.json",
               "{\"buttons\":[{\"buttonKind\":\"monitor\",\"label\":\"\xff\","
               "\"monitorConfig\":{\"intervalMs\":1500}}]}");
  EXPECT_EQ(block_on(read_metrics_interval(dir)), milliseconds(5000)) << "not UTF-8";

  // Read as written: a document that normalisation would turn into boards still counts.
  config.write("layout.json",
               R"({"buttons":[{"buttonKind":"monitor","monitorConfig":{"intervalMs":1500}}]})");
  EXPECT_EQ(block_on(read_metrics_interval(dir)), milliseconds(1500));
}

TEST(MetricUpdatePayload, SinglePrecisionValuesWidenedAndNonFiniteAsNull) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.1f has no exact binary form; widened to double without rounding it prints as
  // 0.10000000149011612, while 12.5 is exact and stays short.
  EXPECT_EQ(
      ws_message_text("metric_update", metric_update_payload(12.5f, 0.1f)),
      R"({"type":"metric_update","payload":{"cpu_percent":12.5,"ram_percent":0.10000000149011612}})");
  // JSON has no notation for NaN or infinity, so these become null and the message still parses.
  EXPECT_EQ(to_compact_json(metric_update_payload(nan, inf)),
            R"({"cpu_percent":null,"ram_percent":null})");
  // Whole values keep their ".0", so the fields stay floating-point numbers in the text.
  EXPECT_EQ(to_compact_json(metric_update_payload(100.0f, 0.0f)),
            R"({"cpu_percent":100.0,"ram_percent":0.0})");
}

// Every refresh, core 0 spends one tick busy and three idle; memory is an eighth used.
class SteadyLoadSource final : public SystemMetricsSource {
 public:
  // The counters are cumulative, as running totals: {1, 3}, then {2, 6}, then {3, 9}. The
  // difference between any two refreshes is one busy tick in four, so the load is 25 % however
  // often the source has been read.
  std::vector<CoreTicks> core_ticks() override {
    ++refreshes_;
    return {{0, refreshes_, 3 * refreshes_}};
  }
  std::optional<MemoryFigures> memory() override { return MemoryFigures{8, 1}; }

 private:
  std::uint64_t refreshes_ = 0;
};

std::string monitor_layout(int interval_ms) {
  return R"({"pages":[{"buttons":[{"buttonKind":"monitor","monitorConfig":{"intervalMs":)" +
         std::to_string(interval_ms) + "}}]}]}";
}

// Schedule tests share one clock and one hub probe within a test, and each feed gets its own load
// source. Times are readings of the manual clock, which moves on while a sample is awaited.
class MetricsFeedSchedule : public ::testing::Test {
 protected:
  testing::TempConfig config;
  testing::ManualClock clock;
  testing::HubProbe hub;

  MetricsFeed make_feed() {
    return MetricsFeed(config.config_dir(), std::make_unique<SteadyLoadSource>(), clock);
  }
  // The clock reading at each of `count` samples; every sample must reach the hub.
  std::vector<milliseconds> sample_times(MetricsFeed& feed, int count) {
    std::vector<milliseconds> times;
    for (int i = 0; i < count; ++i) {
      block_on(feed.next_sample());
      times.push_back(clock.elapsed());
      // Taking empties the probe, so a count of one means this sample sent exactly one message and
      // nothing is left over from the one before.
      EXPECT_EQ(hub.take().size(), 1u) << "sample " << i + 1;
    }
    return times;
  }
};

TEST_F(MetricsFeedSchedule, FirstSampleAfterTheSettleDelayThenOnePerPeriod) {
  struct Case {
    const char* name;
    std::optional<std::string> layout;
    milliseconds period;
  };
  const Case cases[] = {
      {"no layout file", std::nullopt, milliseconds(5000)},
      {"monitor buttons at 3000 and 1500",
       R"({"pages":[{"buttons":[
           {"buttonKind":"monitor","monitorConfig":{"intervalMs":3000}},
           {"buttonKind":"monitor","monitorConfig":{"intervalMs":1500}}]}]})",
       milliseconds(1500)},
      {"monitor button at 200", monitor_layout(200), milliseconds(1000)},
  };
  for (const auto& c : cases) {
    // The directory is shared by the cases, so a layout from the previous round must not leak into
    // one without a file. Removing a file that does not exist is not an error.
    std::filesystem::remove(config.file("layout.json"));
    if (c.layout)
      config.write("layout.json", *c.layout);
    // The clock runs on from case to case, so times are measured from here. With a period of 1500
    // the samples fall at 200, 1700, 3200 and 4700 ms.
    const auto start = clock.elapsed();
    auto feed = make_feed();
    block_on(feed.start());
    auto times = sample_times(feed, 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(times[i] - start, milliseconds(200) + i * c.period) << c.name << " sample " << i;
  }
}

TEST_F(MetricsFeedSchedule, SamplesCarryTheLoadMeasuredSinceTheLastRefresh) {
  auto feed = make_feed();
  block_on(feed.start());
  block_on(feed.next_sample());
  EXPECT_EQ(hub.take(),
            std::vector<std::string>{
                R"({"type":"metric_update","payload":{"cpu_percent":25.0,"ram_percent":12.5}})"});
}

TEST_F(MetricsFeedSchedule, ANewIntervalTakesEffectAfterTheThirtiethSample) {
  config.write("layout.json", monitor_layout(5000));
  auto feed = make_feed();
  block_on(feed.start());
  // Saved right after start: not seen before the 30th sample re-reads the file.
  config.write("layout.json", monitor_layout(2000));
  auto times = sample_times(feed, 33);
  // Entry i is sample i + 1, so these are the gaps up to the 30th sample, at 200 + 29 * 5000 =
  // 145200 ms. The first shorter gap leads to the 31st, at 147200 ms.
  for (int i = 1; i < 30; ++i)
    EXPECT_EQ(times[i] - times[i - 1], milliseconds(5000)) << "sample " << i + 1;
  for (int i = 30; i < 33; ++i)
    EXPECT_EQ(times[i] - times[i - 1], milliseconds(2000)) << "sample " << i + 1;
  EXPECT_EQ(feed.period(), milliseconds(2000));
}

TEST_F(MetricsFeedSchedule, AnUnchangedIntervalKeepsTheTicksOnTheirGrid) {
  config.write("layout.json", monitor_layout(1000));
  auto feed = make_feed();
  block_on(feed.start());
  // Enough samples to run well past the re-read at the 30th. Absolute times are compared, not
  // gaps, so a single slip would show in every later sample; the last is due at 64200 ms.
  auto times = sample_times(feed, 65);
  for (int i = 0; i < 65; ++i)
    EXPECT_EQ(times[i], milliseconds(200) + i * milliseconds(1000)) << "sample " << i + 1;
}

TEST_F(MetricsFeedSchedule, AfterFallingBehindTheNextTickIsAFullPeriodAfterTheLateOne) {
  config.write("layout.json", monitor_layout(1000));
  auto feed = make_feed();
  block_on(feed.start());
  sample_times(feed, 1);              // at 200
  clock.advance(milliseconds(2500));  // a slow hub: the ticks at 1200 and 2200 are missed
  // The clock stands at 2700 here. One sample comes at once for the missed ticks, not one for
  // each, and the next follows at 3700 rather than at 3200, where the old grid would have put it.
  auto times = sample_times(feed, 3);
  EXPECT_EQ(times, (std::vector<milliseconds>{milliseconds(2700), milliseconds(3700),
                                              milliseconds(4700)}));
}

}  // namespace
}  // namespace ostrel
