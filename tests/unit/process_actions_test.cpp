#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "actions/process_actions.hpp"
#include "platform/child_process.hpp"
#include "platform/linux/linux_programs.hpp"
#include "platform/macos/mac_programs.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using testing::Call;
using testing::FakePrograms;

const std::string kNotFound = "No such file or directory (os error 2)";

std::string result_text(const Status& status) {
  return status ? "ok" : status.error();
}

// Both launchers are stateless; the Mac one uses the real Shortcuts tool path.
LinuxLauncher& linux_launcher() {
  static LinuxLauncher launcher;
  return launcher;
}
MacLauncher& mac_launcher() {
  static MacLauncher launcher;
  return launcher;
}

// The started calls arrive in any order: the programs are not waited for.
std::vector<Call> sorted(std::vector<Call> calls) {
  std::sort(calls.begin(), calls.end());
  return calls;
}

// How one system's launcher reaches its opener.
struct OpenerForm {
  const char* system;
  std::function<std::unique_ptr<Launcher>()> make;
  std::string program;
  Call (*link_call)(const std::string& link);
};

const OpenerForm kOpeners[] = {
    {"linux", [] { return std::make_unique<LinuxLauncher>(); }, "xdg-open",
     [](const std::string& link) { return Call{link}; }},
    {"macos", [] { return std::make_unique<MacLauncher>(); }, "open",
     [](const std::string& link) {
       return Call{"--", link};
     }},
};

TEST(OpenExternalLink, ChecksInOrderThenOpensTheTrimmedLinkAsWritten) {
  const std::string longest = "https://example.org/" + std::string(2048 - 20, 'a');
  struct Case {
    std::string url;
    std::string result;
    std::string opened;  // empty: nothing may be started
  };
  const std::vector<Case> cases = {
      {"", "Link URL is empty", ""},
      {" \t\n ", "Link URL is empty", ""},
      {"  https://example.org/a?b#c  ", "ok", "https://example.org/a?b#c"},
      {"HTTP://Example.org/Path", "ok", "HTTP://Example.org/Path"},
      // The euro sign holds the byte 0x82 and is no control character.
      {"https://example.org/\xE2\x82\xAC", "ok", "https://example.org/\xE2\x82\xAC"},
      {"https://example.org/a@b", "ok", "https://example.org/a@b"},
      {"https://example.org?who=a@b", "ok", "https://example.org?who=a@b"},
      {"https://example.org#@x", "ok", "https://example.org#@x"},
      {longest, "ok", longest},
      {longest + "a", "Link URL too long", ""},
      {longest + "\tb", "Link URL too long", ""},
      {" ftp://example.org ",
       "Link URL must start with http:// or https:// (got: ftp://example.org)", ""},
      {"example.org", "Link URL must start with http:// or https:// (got: example.org)", ""},
      {"https://exa\tmple.org", "Link URL contains control characters", ""},
      {"https://example.org/\x7F", "Link URL contains control characters", ""},
      {"https://example.org/\xC2\x9B", "Link URL contains control characters", ""},  // U+009B
      {"https://us\ter@example.org", "Link URL contains control characters", ""},
      {"https:///path", "Link URL is missing a host", ""},
      {"http://?q=1", "Link URL is missing a host", ""},
      {"https://user:pass@example.org/", "Link URL must not contain credentials (user:pass@)", ""},
      {"https://@example.org", "Link URL must not contain credentials (user:pass@)", ""},
  };
  for (const auto& form : kOpeners) {
    FakePrograms fakes;
    fakes.add(form.program);
    auto launcher = form.make();
    std::vector<Call> expected;
    for (const auto& c : cases) {
      EXPECT_EQ(result_text(open_external_link(*launcher, c.url)), c.result)
          << form.system << ": " << c.url;
      if (!c.opened.empty())
        expected.push_back(form.link_call(c.opened));
    }
    EXPECT_EQ(sorted(fakes.wait_for_calls(form.program, expected.size())), sorted(expected))
        << form.system << ": exactly the accepted links were opened";
  }
}

TEST(OpenExternalLink, AnOpenerThatCannotStartIsReportedPerSystem) {
  FakePrograms nothing;
  EXPECT_EQ(result_text(open_external_link(*kOpeners[0].make(), "https://example.org")),
            "Failed to open link via xdg-open: " + kNotFound);
  EXPECT_EQ(result_text(open_external_link(*kOpeners[1].make(), "https://example.org")),
            "Failed to open link via macOS open: " + kNotFound);
}

class OpenApplication : public ::testing::Test {
 protected:
  OpenApplication() {
    std::ofstream(root() / "notes.txt") << "text";
    std::ofstream(root() / "Setup.exe") << "MZ";
    std::ofstream(root() / "editor.desktop") << "[Desktop Entry]\nType=Application\nExec=true\n";
    std::ofstream(root() / "data.bin") << "not a program";
    std::filesystem::permissions(root() / "data.bin", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(root() / "Calculator.app");
  }
  std::filesystem::path root() const { return files_.root(); }

  testing::TempConfig files_;
};

TEST_F(OpenApplication, LinuxOpensFilesDesktopEntriesAndPrograms) {
  FakePrograms fakes;
  fakes.add("xdg-open");
  fakes.add("gio");
  const auto tool = fakes.add("tool");  // a script: run directly, no arguments
  const std::string dir = root().string();
  struct Case {
    std::string path;
    std::string result;
    std::string program;  // the program that must have been called
    Call call;
  };
  const std::vector<Case> cases = {
      {"  " + dir + "/notes.txt \n", "ok", "xdg-open", {dir + "/notes.txt"}},
      {dir + "/Calculator.app", "ok", "xdg-open", {dir + "/Calculator.app"}},
      {dir + "/data.bin", "ok", "xdg-open", {dir + "/data.bin"}},
      {dir + "/Setup.exe /S --quiet", "ok", "xdg-open", {dir + "/Setup.exe"}},
      {dir + "/editor.desktop", "ok", "gio", {"launch", dir + "/editor.desktop"}},
      {tool.string(), "ok", "tool", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(open_application(linux_launcher(), c.path)), c.result) << c.path;
    const auto calls = fakes.wait_for_calls(c.program);
    ASSERT_EQ(calls.size(), 1u) << c.path;
    EXPECT_EQ(calls.front(), c.call) << c.path;
    fakes.clear_calls();
  }
}

TEST_F(OpenApplication, RefusesEmptyAndMissingPathsOnEverySystem) {
  FakePrograms fakes;
  fakes.add("xdg-open");
  fakes.add("open");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"", "Application path is empty"},
      {"   \t", "Application path is empty"},
      {"/Applications/Foo.EXE --x", "Application path does not exist: /Applications/Foo.EXE"},
      {" /no/such/App.app ", "Application path does not exist: /no/such/App.app"},
  };
  for (const auto& form : kOpeners) {
    for (const auto& c : cases)
      EXPECT_EQ(result_text(open_application(*form.make(), c.path)), c.error) << form.system;
  }
  EXPECT_TRUE(fakes.calls("xdg-open").empty());
  EXPECT_TRUE(fakes.calls("open").empty());
}

TEST_F(OpenApplication, MacOpensThePathAfterDoubleDash) {
  FakePrograms fakes;
  fakes.add("open");
  const std::string setup = (root() / "Setup.exe").string();
  EXPECT_TRUE(open_application(mac_launcher(), setup + " -x"));
  EXPECT_EQ(fakes.wait_for_calls("open"), std::vector<Call>({{"--", setup}}));
}

TEST_F(OpenApplication, AnOpenerThatCannotStartIsReportedPerSystem) {
  FakePrograms nothing;
  const std::string notes = (root() / "notes.txt").string();
  EXPECT_EQ(result_text(open_application(linux_launcher(), notes)),
            "Failed to spawn process: " + kNotFound);
  EXPECT_EQ(result_text(open_application(mac_launcher(), notes)),
            "Failed to spawn macOS process: " + kNotFound);
}

TEST(SystemActions, EachNameStartsItsProgramPerSystem) {
  using Started = std::vector<std::pair<std::string, Call>>;
  struct Case {
    std::string name;
    Started on_linux;
    Started on_mac;
  };
  const std::vector<Case> cases = {
      {"lock",
       {{"loginctl", {"lock-session"}}, {"xset", {"dpms", "force", "off"}}},
       {{"pmset", {"displaysleepnow"}}}},
      {"sleep", {{"systemctl", {"suspend"}}}, {{"pmset", {"sleepnow"}}}},
      {"shutdown",
       {{"systemctl", {"poweroff"}}},
       {{"osascript", {"-e", R"(tell application "System Events" to shut down)"}}}},
      {"restart",
       {{"systemctl", {"reboot"}}},
       {{"osascript", {"-e", R"(tell application "System Events" to restart)"}}}},
  };
  EXPECT_EQ(kShutDownScript.size(), 45u);
  EXPECT_EQ(kRestartScript.size(), 43u);
  const char* programs[] = {"loginctl", "systemctl", "xset", "pmset", "osascript"};
  for (const auto& c : cases) {
    for (const bool mac : {false, true}) {
      FakePrograms fakes;
      for (const char* program : programs)
        fakes.add(program);
      const Status started = mac ? run_system_action(mac_launcher(), c.name)
                                 : run_system_action(linux_launcher(), c.name);
      EXPECT_TRUE(started) << c.name;
      const Started& expected = mac ? c.on_mac : c.on_linux;
      for (const auto& [program, call] : expected)
        EXPECT_EQ(fakes.wait_for_calls(program), std::vector<Call>{call}) << c.name;
      std::size_t calls = 0;
      for (const char* program : programs)
        calls += fakes.calls(program).size();
      EXPECT_EQ(calls, expected.size()) << c.name << ": nothing else was started";
    }
  }
}

TEST(SystemActions, UnknownNamesAndMissingProgramsFail) {
  FakePrograms fakes;
  fakes.add("loginctl");  // no xset: locking works all the same
  for (const std::string name : {"Sleep", "LOCK", "reboot", "", " lock"}) {
    EXPECT_EQ(result_text(run_system_action(linux_launcher(), name)),
              "Unsupported system action: " + name);
    EXPECT_EQ(result_text(run_system_action(mac_launcher(), name)),
              "Unsupported system action: " + name);
  }
  EXPECT_TRUE(run_system_action(linux_launcher(), "lock"));
  EXPECT_EQ(result_text(run_system_action(linux_launcher(), "sleep")),
            "System action failed: " + kNotFound);
  EXPECT_EQ(result_text(run_system_action(mac_launcher(), "shutdown")),
            "System action failed: " + kNotFound);
}

TEST(ShellCommand, SucceedsOnZeroElseTellsTheErrorOutputOrTheExitCode) {
  struct Case {
    std::string command;
    std::string result;
  };
  const Case cases[] = {
      {"true", "ok"},
      {"echo chatter; echo warnings >&2; exit 0", "ok"},
      {"exit 3", "Exit code: 3"},
      {"\t exit 5 \n", "Exit code: 5"},
      {"echo oops >&2; exit 1", "oops"},
      {"printf '  two\\nlines \\n\\n' >&2; exit 1", "two\nlines"},
      {"printf ' \\n\\t' >&2; exit 6", "Exit code: 6"},
      {"echo only-standard-output; exit 2", "Exit code: 2"},
      {"kill -9 $$", "Exit code: ?"},
      {"read line || exit 4", "Exit code: 4"},  // standard input is empty
      {"printf 'caf\\351 au lait' >&2; exit 1", "caf\xEF\xBF\xBD au lait"},
      {"", "Command value is empty"},
      {" \n\t ", "Command value is empty"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(result_text(block_on(run_shell_command(c.command))), c.result) << c.command;
}

TEST(ShellCommand, EndsWithTheShellEvenWhenABackgroundProcessKeepsItsErrorOutput) {
  testing::TempConfig dir;
  const auto pid_file = dir.root() / "sleeper.pid";
  const std::string command =
      "sleep 600 & echo $! > '" + pid_file.string() + "'; echo gone >&2; exit 1";
  EXPECT_EQ(result_text(block_on(run_shell_command(command))), "gone");
  std::ifstream in(pid_file);
  pid_t sleeper = 0;
  ASSERT_TRUE(in >> sleeper);
  ::kill(sleeper, SIGKILL);
}

TEST(ShellCommand, KeepsABoundedPartOfAFloodOfErrorOutput) {
  const auto result =
      block_on(run_shell_command("head -c 3000000 /dev/zero | tr '\\000' x >&2; exit 1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::string(kCaptureLimit, 'x'));
}

TEST(AppleShortcut, LinuxAnswersWithTheKeyedTexts) {
  LinuxLauncher launcher;
  EXPECT_EQ(result_text(block_on(run_apple_shortcut(launcher, " \t "))),
            "native.appleShortcutMissing|");
  EXPECT_EQ(result_text(block_on(run_apple_shortcut(launcher, "Morning"))),
            "native.appleShortcutFailed|Apple Shortcuts are only available on macOS");
  const auto listed = block_on(list_apple_shortcuts(launcher));
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(),
            "native.appleShortcutFailed|Apple Shortcuts are only available on macOS");
}

TEST(AppleShortcut, MacRunsTheToolAndKeepsTheFirstLineOfItsErrors) {
  std::string accented;
  for (int i = 0; i < 250; ++i)
    accented += "\xC3\xA9";
  struct Case {
    std::string name;
    std::string body;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"  Morning ", "exit 0", "ok"},
      {"Missing",
       "printf ' Error: The shortcut \\342\\200\\234Missing\\342\\200\\235 couldn\\342\\200\\231t "
       "be found.\\r\\nDetails\\n' >&2; exit 1",
       "native.appleShortcutFailed|Error: The shortcut \xE2\x80\x9CMissing\xE2\x80\x9D "
       "couldn\xE2\x80\x99t be found."},
      {"Long", "printf '%s' '" + accented + "' >&2; exit 1",
       "native.appleShortcutFailed|" + accented.substr(0, 400)},
      {"Quiet", "exit 1", "native.appleShortcutFailed|"},
      {"Killed", "kill -9 $$", "native.appleShortcutFailed|"},
  };
  for (const auto& c : cases) {
    FakePrograms fakes;
    const auto tool = fakes.add("shortcuts", c.body);
    MacLauncher launcher(tool.string());
    EXPECT_EQ(result_text(block_on(run_apple_shortcut(launcher, c.name))), c.result) << c.name;
  }
  FakePrograms fakes;
  const auto tool = fakes.add("shortcuts");
  MacLauncher launcher(tool.string());
  EXPECT_TRUE(block_on(run_apple_shortcut(launcher, "  Focus mode \n")));
  EXPECT_EQ(fakes.calls("shortcuts"), std::vector<Call>({{"run", "Focus mode"}}));
  EXPECT_EQ(result_text(block_on(run_apple_shortcut(launcher, ""))),
            "native.appleShortcutMissing|");

  MacLauncher absent("/no/such/shortcuts");
  EXPECT_EQ(result_text(block_on(run_apple_shortcut(absent, "Morning"))),
            "native.appleShortcutFailed|" + kNotFound);
}

TEST(AppleShortcut, MacListsTrimmedNamesInTheToolsOrder) {
  struct Case {
    std::string body;
    ShortcutList expected;
  };
  const std::vector<Case> cases = {
      {"printf '  Morning \\n\\n \\t\\n  Focus \\r\\nAlpha'",
       std::vector<std::string>{"Morning", "Focus", "Alpha"}},
      {"printf 'b\\na\\nb\\n'", std::vector<std::string>{"b", "a", "b"}},
      {"exit 0", std::vector<std::string>{}},
      {"printf 'partial\\n'; printf '  denied \\nsee log\\n' >&2; exit 1",
       fail("native.appleShortcutFailed|denied \nsee log")},
  };
  for (const auto& c : cases) {
    FakePrograms fakes;
    MacLauncher launcher(fakes.add("shortcuts", c.body).string());
    const auto listed = block_on(list_apple_shortcuts(launcher));
    ASSERT_EQ(listed.has_value(), c.expected.has_value()) << c.body;
    if (listed) {
      EXPECT_EQ(*listed, *c.expected) << c.body;
    } else {
      EXPECT_EQ(listed.error(), c.expected.error()) << c.body;
    }
    EXPECT_EQ(fakes.calls("shortcuts"), std::vector<Call>({{"list"}}));
  }
}

}  // namespace

TEST(ChildProcess, StartsWithoutTheSwitchesSetForTheCompanionsOwnWebEngine) {
  // The user chose one switch; the companion sets the others.
  for (const auto& variable : kOwnEngineVariables)
    ::unsetenv(variable.name);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR_TOO", "kept", 1);  // same start, other name
  set_own_engine_variables();
  EXPECT_STREQ(::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
  EXPECT_STREQ(::getenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), "1");
  EXPECT_STREQ(::getenv("WEBKIT_WEB_RENDER_DEVICE_FILE"), "/dev/null");
  const auto env = run_and_capture({"env", {}}, true);
  for (const auto& variable : kOwnEngineVariables)
    ::unsetenv(variable.name);
  ::unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR_TOO");
  ASSERT_TRUE(env);
  const std::string lines = "\n" + env->out;
  EXPECT_EQ(lines.find("\nWEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR="), std::string::npos);
  EXPECT_EQ(lines.find("\nWEBKIT_WEB_RENDER_DEVICE_FILE="), std::string::npos);
  EXPECT_EQ(lines.find("\nGDK_GL="), std::string::npos);
  EXPECT_NE(lines.find("\nWEBKIT_DISABLE_DMABUF_RENDERER=0\n"), std::string::npos);
  EXPECT_NE(lines.find("\nWEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR_TOO=kept\n"), std::string::npos);
  EXPECT_NE(lines.find("\nHOME="), std::string::npos);
}

}  // namespace ostrel
