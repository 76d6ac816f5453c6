#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_environment.hpp"
#include "shell/input_permission.hpp"
#include "support/desktop_session.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"

namespace ostrel {
namespace {

TEST(InputPermissionOnX, TrustedOnlyWithAReachableDisplayThatOffersXtest) {
  testing::PrivateXServer without_xtest({"-extension", "XTEST"});
  struct Case {
    const char* name;
    std::optional<std::string> display;
    bool expected;
  };
  const Case cases[] = {
      {"private Xvfb", testing::test_display(), true},
      {"no DISPLAY", std::nullopt, false},
      {"dead display", testing::dead_display(), false},
      {"Xvfb without XTEST", without_xtest.display(), false},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("DISPLAY", c.display);
    EXPECT_EQ(is_accessibility_trusted(false), c.expected) << c.name;
    EXPECT_EQ(probe_input_permission(), c.expected) << c.name;
    EXPECT_EQ(request_input_permission(), c.expected) << c.name;
  }
}

TEST(InputPermissionOnX, DiagnosticsDescribeThisProcess) {
  auto app = std::make_shared<testing::RecordingApp>();
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  struct Case {
    std::optional<std::string> display;
    std::string json;
  };
  const Case cases[] = {
      {testing::test_display(),
       R"({"trusted":true,"bundleIdentifier":"com.nordwyn.ostrel.app","executablePath":")" + exe +
           R"(","appBundlePath":null,"isPackagedApp":false,"recommendedAction":"allow"})"},
      {std::nullopt,
       R"({"trusted":false,"bundleIdentifier":"com.nordwyn.ostrel.app","executablePath":")" + exe +
           R"(","appBundlePath":null,"isPackagedApp":false,"recommendedAction":"open_settings"})"},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    env.set("DISPLAY", c.display);
    EXPECT_EQ(get_input_permission_diagnostics(*app).to_json().dump(), c.json);
  }
}

}  // namespace
}  // namespace ostrel
