// A process killed at any moment while saving never leaves a file that does not read back.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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

// Modification time of the file in nanoseconds, 0 when it does not exist.
std::int64_t modified_ns(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return 0;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

TEST(CrashSafety, KilledWhileSavingLeavesReadableFiles) {
  testing::TempConfig config;
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  int checked_layouts = 0;
  for (int round = 0; round < 40; ++round) {
    const auto before = modified_ns(config.file("layout.json"));
    pid_t child = start_save_loop();
    ASSERT_GT(child, 0);
    // Kill it while it is saving: once it has replaced the file at least once this run.
    const auto started = std::chrono::steady_clock::now();
    while (modified_ns(config.file("layout.json")) == before &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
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
  EXPECT_EQ(checked_layouts, 40);
}

}  // namespace
}  // namespace ostrel
