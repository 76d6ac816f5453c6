#include "platform/installed_apps.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_config.hpp"

namespace ostrel {

void PrintTo(const InstalledApp& app, std::ostream* out) {
  *out << app.to_json().dump();
}

namespace {

class InstalledApps : public ::testing::Test {
 protected:
  // A desktop entry under <data dir>/applications.
  void entry(const std::filesystem::path& data_dir, const std::string& relative,
             const std::string& fields) {
    const auto file = data_dir / "applications" / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "[Desktop Entry]\n" << fields;
  }

  testing::TempConfig config;
  std::filesystem::path user = config.root() / "user";
  std::filesystem::path system = config.root() / "system";
};

TEST_F(InstalledApps, ListsWhatAMenuShowsSortedByName) {
  entry(system, "firefox.desktop",
        "Type=Application\nName=Firefox\nIcon=firefox\nExec=/bin/true\n");
  entry(system, "kde/org.kde.konsole.desktop", "Type=Application\nName=konsole\nExec=/bin/true\n");
  entry(system, "helper.desktop",
        "Type=Application\nName=Helper\nNoDisplay=true\nExec=/bin/true\n");
  entry(system, "removed.desktop", "Type=Application\nName=Removed\nHidden=true\nExec=/bin/true\n");
  entry(system, "missing.desktop",
        "Type=Application\nName=Missing\nTryExec=/nonexistent/program\nExec=/bin/true\n");
  entry(system, "site.desktop", "Type=Link\nName=Site\nURL=https://example.org/\n");
  entry(system, "broken.desktop", "Name=No group\n");
  std::ofstream(system / "applications" / "notes.txt") << "[Desktop Entry]\nName=Notes\n";
  const auto apps = list_installed_apps({user, system});
  const std::vector<InstalledApp> expected{
      {"Firefox", (system / "applications/firefox.desktop").string(), "firefox"},
      {"konsole", (system / "applications/kde/org.kde.konsole.desktop").string(), std::nullopt},
  };
  EXPECT_EQ(apps, expected);
  EXPECT_EQ(apps[0].to_json().dump(),
            R"({"name":"Firefox","path":")" + expected[0].path + R"(","icon":"firefox"})");
  EXPECT_EQ(apps[1].to_json().dump(), R"({"name":"konsole","path":")" + expected[1].path + R"("})");
}

TEST_F(InstalledApps, TheUsersEntryOverridesTheSystemsOfTheSameId) {
  entry(system, "editor.desktop", "Type=Application\nName=Old Editor\nExec=/bin/true\n");
  entry(user, "editor.desktop", "Type=Application\nName=Text Editor\nExec=/bin/true\n");
  entry(system, "kde-viewer.desktop", "Type=Application\nName=Viewer\nExec=/bin/true\n");
  // Same id ("kde-viewer.desktop") from a subfolder: the user's hides the system's.
  entry(user, "kde/viewer.desktop",
        "Type=Application\nName=Viewer\nNoDisplay=true\nExec=/bin/true\n");
  const auto apps = list_installed_apps({user, system});
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].name, "Text Editor");
  EXPECT_EQ(apps[0].path, (user / "applications/editor.desktop").string());
}

TEST_F(InstalledApps, MissingFoldersGiveAnEmptyList) {
  EXPECT_TRUE(list_installed_apps({config.root() / "none", "/nonexistent"}).empty());
}

}  // namespace
}  // namespace ostrel
