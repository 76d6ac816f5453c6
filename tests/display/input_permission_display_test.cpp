#include <gtest/gtest.h>

#include <filesystem>

#include "desktop_environment.hpp"
#include "shell/input_permission.hpp"
#include "support/desktop_session.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_env.hpp"

namespace ostrel {
namespace {

// A Wayland session's XWayland is an X server with XTEST like the private one; only the
// session's variables tell them apart.
struct Session {
  std::optional<std::string> type;
  std::optional<std::string> wayland_display;
};
const Session kX11{"x11", std::nullopt};
const Session kWayland{"wayland", std::nullopt};
const Session kWaylandDisplayOnly{std::nullopt, "wayland-0"};

void enter(testing::ScopedEnv& env, const std::optional<std::string>& display,
           const Session& session) {
  env.set("DISPLAY", display);
  env.set("XDG_SESSION_TYPE", session.type);
  env.set("WAYLAND_DISPLAY", session.wayland_display);
}

TEST(InputPermissionOnX, TrustedOnlyWithAReachableX11DisplayThatOffersXtest) {
  testing::PrivateXServer without_xtest({"-extension", "XTEST"});
  struct Case {
    const char* name;
    std::optional<std::string> display;
    Session session;
    bool expected;
  };
  const Case cases[] = {
      {"private Xvfb", testing::test_display(), kX11, true},
      {"no DISPLAY", std::nullopt, kX11, false},
      {"dead display", testing::dead_display(), kX11, false},
      {"Xvfb without XTEST", without_xtest.display(), kX11, false},
      {"XDG_SESSION_TYPE=wayland", testing::test_display(), kWayland, false},
      {"WAYLAND_DISPLAY set", testing::test_display(), kWaylandDisplayOnly, false},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    enter(env, c.display, c.session);
    EXPECT_EQ(is_accessibility_trusted(false), c.expected) << c.name;
    EXPECT_EQ(probe_input_permission(), c.expected) << c.name;
    EXPECT_EQ(request_input_permission(), c.expected) << c.name;
  }
}

TEST(InputPermissionOnX, DiagnosticsDescribeThisProcess) {
  auto app = std::make_shared<testing::RecordingApp>();
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  testing::PrivateXServer without_xtest({"-extension", "XTEST"});
  const std::string allowed =
      R"({"trusted":true,"bundleIdentifier":"com.nordwyn.ostrel.app","executablePath":")" + exe +
      R"(","appBundlePath":null,"isPackagedApp":false,"recommendedAction":"allow"})";
  const std::string missing =
      R"({"trusted":false,"bundleIdentifier":"com.nordwyn.ostrel.app","executablePath":")" + exe +
      R"(","appBundlePath":null,"isPackagedApp":false,"recommendedAction":"open_settings"})";
  struct Case {
    std::optional<std::string> display;
    Session session;
    std::string json;
  };
  const Case cases[] = {
      {testing::test_display(), kX11, allowed},
      {std::nullopt, kX11, missing},
      {without_xtest.display(), kX11, missing},
      {testing::test_display(), kWayland, missing},
      {testing::test_display(), kWaylandDisplayOnly, missing},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    enter(env, c.display, c.session);
    EXPECT_EQ(get_input_permission_diagnostics(*app).to_json().dump(), c.json);
  }
}

}  // namespace
}  // namespace ostrel
