/*
 * Checks how the program judges whether it can send keys: the advice drawn from trust, probe and
 * packaging, the app bundle derived from the executable's path, the diagnostics record that
 * combines them, and the session type read from the environment. The decisions are tested as
 * tables of inputs and expected results. The session tests replace environment variables through a
 * scoped helper, since the machine running them has a session of its own.
 */
#include "shell/input_permission.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

TEST(InputPermission, AdviceFollowsTrustProbeAndPackaging) {
  struct Case {
    bool trusted;
    bool probe;
    bool packaged;
    const char* expected;
  };
  // All eight combinations are listed. Trusted with a working probe allows, and trusted without
  // one asks for a restart, whatever the packaging. When not trusted the probe no longer matters:
  // packaging alone chooses between removing the stale entry and opening the settings.
  const Case cases[] = {
      {true, true, false, "allow"},
      {true, true, true, "allow"},
      {true, false, false, "restart_app"},
      {true, false, true, "restart_app"},
      {false, true, true, "remove_stale_entry"},
      {false, false, true, "remove_stale_entry"},
      {false, true, false, "open_settings"},
      {false, false, false, "open_settings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(recommended_input_action(c.trusted, c.probe, c.packaged), c.expected)
        << c.trusted << c.probe << c.packaged;
  }
}

TEST(InputPermission, BundleIsTheAppFolderAboveContentsMacOS) {
  struct Case {
    const char* executable;
    std::optional<std::string> bundle;
  };
  // The executable must sit directly in "MacOS" inside "Contents" inside a folder ending in
  // ".app", all matched with exact case. A relative path is enough, but a bundle name that is not
  // valid UTF-8 is refused.
  const Case cases[] = {
      {"/Applications/Ostrel Companion.app/Contents/MacOS/ostrel",
       "/Applications/Ostrel Companion.app"},
      {"Name.app/Contents/MacOS/name", "Name.app"},
      {"/home/dev/build/ostrel-companion", std::nullopt},
      {"/Applications/Name.APP/Contents/MacOS/name", std::nullopt},
      {"/Applications/Name.app/contents/MacOS/name", std::nullopt},
      {"/Applications/Name.app/Contents/macOS/name", std::nullopt},
      {"/Contents/MacOS/name", std::nullopt},
      {"Contents/MacOS/name", std::nullopt},
      {"MacOS/name", std::nullopt},
      {"/x/\xff.app/Contents/MacOS/name", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = find_app_bundle_path(c.executable);
    // Converts the path to a string inside the optional, so that "no bundle" and a wrong bundle
    // both fail the same comparison.
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.bundle)
        << c.executable;
  }
}

TEST(InputPermission, DiagnosticsRecordKeepsItsFieldOrder) {
  // The invalid byte sits in a folder above the bundle, so the bundle is still found. In the JSON
  // it turns into the replacement character, EF BF BD in UTF-8, because JSON text must be valid
  // Unicode.
  const auto packaged = make_input_permission_diagnostics(
      "com.nordwyn.ostrel.app", std::filesystem::path("/A\xff/Name.app/Contents/MacOS/name"), false,
      false);
  // Compared as text and not as parsed JSON, since only the text shows the order of the fields.
  EXPECT_EQ(packaged.to_json().dump(),
            "{\"trusted\":false,\"bundleIdentifier\":\"com.nordwyn.ostrel.app\","
            "\"executablePath\":\"/A\xEF\xBF\xBD/Name.app/Contents/MacOS/name\","
            "\"appBundlePath\":\"/A\xEF\xBF\xBD/Name.app\",\"isPackagedApp\":true,"
            "\"recommendedAction\":\"remove_stale_entry\"}");

  // Without an executable path there can be no bundle, so both paths are null and the app counts
  // as unpackaged. Trusted with a failed probe still advises a restart.
  const auto unknown = make_input_permission_diagnostics("x.dev", std::nullopt, true, false);
  EXPECT_EQ(unknown.to_json().dump(),
            R"({"trusted":true,"bundleIdentifier":"x.dev","executablePath":null,)"
            R"("appBundlePath":null,"isPackagedApp":false,"recommendedAction":"restart_app"})");
}

TEST(InputPermission, SessionTypeDecidesWhereKeysCanGo) {
  struct Case {
    std::optional<std::string> session_type;
    std::optional<std::string> wayland_display;
    std::optional<std::string> display;
    InputSession expected;
  };
  // A Wayland display name outweighs a session type of "x11", and the session type is compared
  // without regard to case. DISPLAY alone means X11 only when neither of the other two points to
  // Wayland.
  const Case cases[] = {
      {"x11", std::nullopt, ":0", InputSession::x11},
      {std::nullopt, std::nullopt, ":0", InputSession::x11},
      // XWayland gives a Wayland session a DISPLAY too.
      {"wayland", std::nullopt, ":0", InputSession::wayland},
      {"Wayland", std::nullopt, ":0", InputSession::wayland},
      {"x11", "wayland-0", ":0", InputSession::wayland},
      {std::nullopt, "wayland-0", std::nullopt, InputSession::wayland},
      {"x11", "", ":0", InputSession::x11},
      {"tty", std::nullopt, std::nullopt, InputSession::none},
  };
  for (const auto& c : cases) {
    testing::ScopedEnv env;
    // All three variables are set for every row, because a value left over from the real desktop
    // could decide the answer.
    env.set("XDG_SESSION_TYPE", c.session_type);
    env.set("WAYLAND_DISPLAY", c.wayland_display);
    env.set("DISPLAY", c.display);
    EXPECT_EQ(detect_input_session(), c.expected)
        << c.session_type.value_or("-") << " " << c.wayland_display.value_or("-") << " "
        << c.display.value_or("-");
  }
}

TEST(InputPermission, SessionLogLineSaysWhatKeysReach) {
  testing::ScopedEnv env;
  env.set("XDG_SESSION_TYPE", "wayland");
  env.set("WAYLAND_DISPLAY", "wayland-0");
  env.set("DISPLAY", ":1");
  const std::string wayland = describe_input_session(InputSession::wayland);
  EXPECT_TRUE(
      wayland.starts_with("Wayland session (XDG_SESSION_TYPE=wayland, "
                          "WAYLAND_DISPLAY=wayland-0)"))
      << wayland;
  EXPECT_NE(wayland.find("only X11 applications"), std::string::npos) << wayland;
  EXPECT_NE(wayland.find("Log in to an X11 session"), std::string::npos) << wayland;
  // The environment still describes a Wayland session here: the argument chooses the wording, and
  // the environment only supplies the values in brackets.
  EXPECT_TRUE(describe_input_session(InputSession::x11).starts_with("X11 session (DISPLAY=:1)"));
  EXPECT_NE(describe_input_session(InputSession::none).find("cannot send keys"), std::string::npos);
}

TEST(InputPermission, NoSettingsPageIsOpenedOnLinux) {
  // Desktop accessibility settings grant nothing for key synthesis, even where installed.
  testing::TempConfig config;
  testing::ScopedEnv env;
  const auto bin = config.root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "gnome-control-center") << "#!/bin/sh\n";
  ::chmod((bin / "gnome-control-center").c_str(), 0755);
  // PATH is cut down to the folder with the stub, so the stub is the only settings program that
  // could be found. The call must still fail, which shows that its presence makes no difference.
  env.set("PATH", bin.string());
  env.set("XDG_CURRENT_DESKTOP", "GNOME");
  auto result = open_accessibility_settings();
  // Stops the test here on success, because error() may only be read when there is no value.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "native.openSettingsFailed|Linux has no setting that grants sending "
            "keys; they reach every window only in an X11 session");
}

}  // namespace
}  // namespace ostrel
