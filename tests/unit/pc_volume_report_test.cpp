// When the volume report tells devices the computer's volume.

#include <gtest/gtest.h>

#include <cmath>

#include "audio/pc_volume_report.hpp"

namespace ostrel {
namespace {

TEST(PcVolumeReportTest, ChangesAtOnceAndASteadyValueOnEverySixthRead) {
  PcVolumeReport report;
  auto first = report.on_reading(0.5f, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(to_compact_json(*first), R"({"muted":false,"volume":0.5})");
  for (int read = 2; read <= 6; ++read)
    EXPECT_FALSE(report.on_reading(0.5f, false)) << read;
  EXPECT_TRUE(report.on_reading(0.5f, false));  // the sixth unchanged read repeats it
  EXPECT_FALSE(report.on_reading(0.5f, false));
  EXPECT_TRUE(report.on_reading(0.5f, true));  // muted
  auto louder = report.on_reading(0.4f, true);
  ASSERT_TRUE(louder);
  EXPECT_EQ(to_compact_json(*louder), R"({"muted":true,"volume":0.4000000059604645})");
}

TEST(PcVolumeReportTest, AfterNobodyListenedTheFirstReadIsSent) {
  PcVolumeReport report;
  ASSERT_TRUE(report.on_reading(0.3f, false));
  report.forget();
  EXPECT_TRUE(report.on_reading(0.3f, false));
  EXPECT_TRUE(report.on_reading(std::nanf(""), false));  // never equal to the last
}

}  // namespace
}  // namespace ostrel
