// A process killed at any moment while saving never leaves a file that does not read back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "core/app_prefs.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

pid_t start_save_loop() {
  pid_t child = ::fork();
  if (child == 0) {
    ::execl(OSTREL_SAVE_LOOP_BIN, OSTREL_SAVE_LOOP_BIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

TEST(CrashSafety, KilledWhileSavingLeavesReadableFiles) {
  testing::TempConfig config;
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  int checked_layouts = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = start_save_loop();
    ASSERT_GT(child, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(5000 + delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "save loop ended by itself, status " << status;

    if (config.exists("layout.json")) {
      auto text = read_utf8_file(config.file("layout.json"));
      ASSERT_TRUE(text.has_value());
      auto parsed = parse_json(*text);
      ASSERT_TRUE(parsed.has_value()) << "round " << round << ": " << parsed.error();
      EXPECT_TRUE(parsed->contains("round"));
      ++checked_layouts;
    }
    if (config.exists("app_prefs.json")) {
      auto parsed = parse_json(config.read("app_prefs.json"));
      ASSERT_TRUE(parsed.has_value()) << "round " << round << ": " << parsed.error();
      EXPECT_TRUE(parsed->is_object());
    }
  }
  EXPECT_GT(checked_layouts, 30);
}

}  // namespace
}  // namespace ostrel
