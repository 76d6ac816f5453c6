// Start at login: the XDG autostart entry, in a private HOME and XDG_CONFIG_HOME.

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/autostart.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

// Only the name and the executable are set, so every other setting keeps its default. The name
// becomes the file name of the entry, with ".desktop" added.
AutostartSettings settings_for(std::filesystem::path executable) {
  AutostartSettings settings;
  settings.name = "com.nordwyn.ostrel.app";
  settings.executable = std::move(executable);
  return settings;
}

// The program and its arguments as a desktop would start them: GLib reads the key file
// (string escapes) and splits the Exec line like a shell (quoting); "%%" is a literal "%".
std::vector<std::string> exec_arguments(const std::filesystem::path& entry) {
  // The smart pointer frees the key file on every way out, including the early returns below.
  std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> file(g_key_file_new(), &g_key_file_free);
  GError* error = nullptr;
  if (!g_key_file_load_from_file(file.get(), entry.c_str(), G_KEY_FILE_NONE, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  // Reading the value undoes the key file's escapes, so a doubled backslash in the file comes back
  // single. A missing key gives null, which becomes an empty line that the shell parser then
  // rejects.
  gchar* exec = g_key_file_get_string(file.get(), "Desktop Entry", "Exec", nullptr);
  std::string line = exec ? exec : "";
  g_free(exec);
  // The search goes on behind the percent sign that was kept, so "%%%%" becomes "%%". Starting
  // again at the same place would shrink it to a single "%".
  for (std::size_t at = line.find("%%"); at != std::string::npos; at = line.find("%%", at + 1))
    line.erase(at, 1);
  gchar** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, &error)) {
    ADD_FAILURE() << line << ": " << error->message;
    g_error_free(error);
    return {};
  }
  // The strings are copied before g_strfreev releases the array.
  std::vector<std::string> arguments(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  return arguments;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::TempConfig config;
  const Autostart autostart(settings_for("/opt/Ostrel Companion/ostrel-companion"));
  const auto entry = config.root() / "config" / "autostart" / "com.nordwyn.ostrel.app.desktop";
  ASSERT_EQ(*autostart.entry_path(), entry);
  EXPECT_FALSE(*autostart.is_enabled());

  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The whole text is compared, so the order of the keys counts too. The path holds a blank, which
  // is why it is quoted while --hidden is not.
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Ostrel Companion\n"
            "Comment=Ostrel Companion Server\n"
            "Exec=\"/opt/Ostrel Companion/ostrel-companion\" --hidden\n"
            "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n");
  ASSERT_TRUE(autostart.enable());  // again: rewritten, still one entry
  // Counting the directory also catches a temporary file left behind by the rewrite, which would
  // make this 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_FALSE(*autostart.is_enabled());
  EXPECT_TRUE(autostart.disable());  // nothing to remove is fine
}

TEST(Autostart, ExecLineStartsExactlyThisProgramWithHidden) {
  testing::TempConfig config;
  // The paths after the first hold characters special to the key file, the Exec syntax or a shell.
  // Each must come back as one unchanged argument.
  for (const std::string path :
       {"/usr/bin/ostrel-companion", "/opt/a b/ostrel", "/home/u/$HOME/x", "/tmp/100%/x",
        "/tmp/quote\"d/x", "/tmp/back\\slash/x", "/tmp/tick`s/x", "/tmp/it's (new)/x"}) {
    const Autostart autostart(settings_for(path));
    ASSERT_TRUE(autostart.enable()) << path;
    EXPECT_EQ(exec_arguments(*autostart.entry_path()),
              (std::vector<std::string>{path, "--hidden"}));
  }
  // A key file is read line by line, so a raw line break would cut the Exec value short; enable
  // has to report failure.
  const Autostart broken(settings_for("/tmp/line\nbreak"));
  EXPECT_FALSE(broken.enable().has_value());
}

TEST(Autostart, FollowsTheXdgConfigRules) {
  testing::TempConfig config;
  const Autostart autostart(settings_for("/usr/bin/ostrel-companion"));
  // A relative XDG_CONFIG_HOME is ignored: ~/.config is used.
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  // The object was built before the variable changed, so the path must be worked out at the call
  // and not kept from construction.
  EXPECT_EQ(*autostart.entry_path(),
            config.root() / "home" / ".config" / "autostart" / "com.nordwyn.ostrel.app.desktop");
  ASSERT_TRUE(autostart.enable());
  EXPECT_TRUE(*autostart.is_enabled());

  // An entry the desktop was told to skip counts as off.
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // Opening the file truncates it, so each pass tests one marker alone. The temporary stream
    // closes at the end of the statement, before is_enabled reads the entry.
    std::ofstream(*autostart.entry_path()) << "[Desktop Entry]\nType=Application\nExec=x --hidden\n"
                                           << line << "\n";
    EXPECT_FALSE(*autostart.is_enabled()) << line;
  }
}

}  // namespace
}  // namespace ostrel
