#include "shell/input_permission.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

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
    EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, c.bundle)
        << c.executable;
  }
}

TEST(InputPermission, DiagnosticsRecordKeepsItsFieldOrder) {
  const auto packaged = make_input_permission_diagnostics(
      "com.nordwyn.ostrel.app", std::filesystem::path("/A\xff/Name.app/Contents/MacOS/name"), false,
      false);
  EXPECT_EQ(packaged.to_json().dump(),
            "{\"trusted\":false,\"bundleIdentifier\":\"com.nordwyn.ostrel.app\","
            "\"executablePath\":\"/A\xEF\xBF\xBD/Name.app/Contents/MacOS/name\","
            "\"appBundlePath\":\"/A\xEF\xBF\xBD/Name.app\",\"isPackagedApp\":true,"
            "\"recommendedAction\":\"remove_stale_entry\"}");

  const auto unknown = make_input_permission_diagnostics("x.dev", std::nullopt, true, false);
  EXPECT_EQ(unknown.to_json().dump(),
            R"({"trusted":true,"bundleIdentifier":"x.dev","executablePath":null,)"
            R"("appBundlePath":null,"isPackagedApp":false,"recommendedAction":"restart_app"})");
}

// Fake settings programs on a PATH of their own; each writes its name and arguments to a file.
class AccessibilitySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = config.root() / "bin";
    std::filesystem::create_directories(bin);
    env.set("PATH", bin.string());
    env.set("XDG_CURRENT_DESKTOP", std::nullopt);
  }

  void install(const std::string& program) {
    const auto path = bin / program;
    std::ofstream(path) << "#!/bin/sh\necho \"" << program << " $*\" > \"" << record.string()
                        << ".tmp\" && /bin/mv \"" << record.string() << ".tmp\" \""
                        << record.string() << "\"\n";
    ::chmod(path.c_str(), 0755);
  }

  // What the started program recorded. The start is not waited for by design, so the test
  // waits for the file instead (a generous bound only guards against a hang).
  std::string started() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(record); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    std::string line;
    std::getline(in, line);
    return line;
  }

  testing::TempConfig config;
  testing::ScopedEnv env;
  std::filesystem::path bin;
  std::filesystem::path record = config.root() / "started";
};

TEST_F(AccessibilitySettings, NoSettingsPageIsTheKeyedFailure) {
  install("unrelated-tool");
  auto result = open_accessibility_settings();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "native.openSettingsFailed|no accessibility settings on this desktop");
}

TEST_F(AccessibilitySettings, OpensThePageOfTheRunningDesktopFirst) {
  struct Case {
    std::optional<std::string> desktop;
    std::vector<std::string> installed;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, {"gnome-control-center"}, "gnome-control-center universal-access"},
      {"KDE", {"gnome-control-center", "systemsettings"}, "systemsettings kcm_access"},
      {"ubuntu:GNOME",
       {"systemsettings", "gnome-control-center"},
       "gnome-control-center universal-access"},
      {"XFCE", {"xfce4-accessibility-settings"}, "xfce4-accessibility-settings "},
      {"XFCE", {"systemsettings5"}, "systemsettings5 kcm_access"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(bin);
    std::filesystem::create_directories(bin);
    std::filesystem::remove(record);
    for (const auto& program : c.installed)
      install(program);
    env.set("XDG_CURRENT_DESKTOP", c.desktop);
    ASSERT_TRUE(open_accessibility_settings().has_value());
    EXPECT_EQ(started(), c.expected);
  }
}

}  // namespace
}  // namespace ostrel
