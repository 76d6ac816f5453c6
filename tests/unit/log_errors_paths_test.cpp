/*
 * Checks four small helpers by their exact results: the log line on standard error, the
 * "key|detail" form of errors, and the configuration and download folders. The folder tests change
 * environment variables or write user-dirs.dirs, and read the result again after each change.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

// Only the exact lower-case "debug" is silent. The comparison is case-sensitive, and an unknown or
// empty level is still printed, without the level appearing in the line.
TEST(WriteLog, WritesTargetAndMessageUnlessLevelIsDebug) {
  struct Case {
    const char* level;
    const char* expected;
  };
  const Case cases[] = {
      {"debug", ""},
      {"Debug", "[ws] hello world\n"},
      {"DEBUG", "[ws] hello world\n"},
      {"info", "[ws] hello world\n"},
      {"error", "[ws] hello world\n"},
      {"", "[ws] hello world\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    write_log(c.level, "ws", "hello world");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected) << "level " << c.level;
  }
}

// The bar is written even when the detail is empty, and a bar inside the detail is not escaped. In
// "native.clipRead|a|b" the key therefore ends at the first bar.
TEST(FormatKeyedError, JoinsKeyAndDetailAtTheBar) {
  EXPECT_EQ(format_keyed_error("native.boardNotFound", ""), "native.boardNotFound|");
  EXPECT_EQ(format_keyed_error("native.clipRead", std::string("a|b")), "native.clipRead|a|b");
  EXPECT_EQ(format_keyed_error("native.clipRead", IoError::from_errno(ENOENT)),
            "native.clipRead|No such file or directory (os error 2)");
  EXPECT_EQ(format_keyed_error("native.clipWrite", IoError::custom("made up")),
            "native.clipWrite|made up");
  EXPECT_EQ(format_keyed_error("native.prefsSaveFailed", ShellError{"unknown path"}),
            "native.prefsSaveFailed|unknown path");
}

TEST(AppConfigDir, FollowsXdgConfigHomeThenHome) {
  testing::TempConfig temp;
  testing::RecordingApp app;
  EXPECT_EQ(*app_config_dir(app), temp.root() / "config" / "com.nordwyn.ostrel.app");

  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(*app_config_dir(app), temp.root() / "home" / ".config" / "com.nordwyn.ostrel.app");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*app_config_dir(app), temp.root() / "home" / ".config" / "com.nordwyn.ostrel.app");
}

// An empty HOME counts as unset. The expected path is built from home_dir itself, since the
// account's real home differs between machines.
TEST(AppConfigDir, EmptyHomeFallsBackToTheUserDatabase) {
  testing::TempConfig temp;
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", "", 1);
  auto home = home_dir();
  ASSERT_TRUE(home.has_value());
  EXPECT_FALSE(home->empty());
  EXPECT_NE(*home, temp.root() / "home");
  EXPECT_EQ(*app_config_dir_for("x.y"), *home / ".config" / "x.y");
}

TEST(DownloadDir, UsesTheXdgDownloadFolderElseDownloads) {
  testing::TempConfig temp;
  const auto home = temp.root() / "home";
  EXPECT_EQ(*download_dir(), home / "Downloads");

  // The folder must exist first, because opening a stream does not create directories.
  std::filesystem::create_directories(temp.root() / "config");
  struct Case {
    const char* line;
    std::filesystem::path expected;
  };
  // A leading $HOME is expanded and an absolute path is taken as it is. A folder equal to the home
  // directory itself counts as not set, and other keys are ignored.
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Tải về\"", home / "Tải về"},
      {"XDG_DOWNLOAD_DIR=\"/srv/incoming\"", "/srv/incoming"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"", home / "Downloads"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", home / "Downloads"},
  };
  for (const auto& c : cases) {
    std::ofstream(temp.root() / "config" / "user-dirs.dirs", std::ios::trunc)
        << "# written by a test\n"
        << c.line << "\n";
    EXPECT_EQ(*download_dir(), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace ostrel
