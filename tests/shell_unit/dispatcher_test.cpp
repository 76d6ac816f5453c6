/*
 * Sends commands by name with JSON arguments through the UI dispatcher and checks the text of the
 * reply together with its effects on config files, the recording app and the hub's broadcasts. The
 * fixture turns the callback reply into a value a test can compare, and handlers reach the tray,
 * the audio server and the button runner through hooks in CommandServices that a test may replace
 * before it dispatches. The background, audio and locale switches, the client registry and the
 * installed action operations live outside the fixture, so a test that changes them must reset
 * them or rely on SetUp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "actions/action_operations.hpp"
#include "core/app_prefs.hpp"
#include "core/layout_store.hpp"
#include "device/client_registry.hpp"
#include "shell/dispatcher.hpp"
#include "shell/services.hpp"
#include "support/file_size_cap.hpp"
#include "support/hub_probe.hpp"
#include "support/recording_app.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using Reply = Expected<std::string, std::string>;

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both switches outlive a single test in the same process, so each test starts with them on.
    // The failed-save check further down expects audio normalize to still read "true", which rests
    // on this reset.
    run_in_background_flag() = true;
    audio_normalize_flag() = true;
    // The tray is a counter and not a bool, so creating a second one without removing the first
    // shows up as 2.
    services.has_tray = [this] { return trays > 0; };
    services.create_tray = [this]() -> Status {
      ++trays;
      return {};
    };
    services.remove_tray = [this] { trays = 0; };
  }

  // Dispatches and waits for the reply; nullopt when the name was declined.
  std::optional<Reply> call(const std::string& command, Json args = Json::object()) {
    // The promise is shared because it cannot be copied while the callback may need to be. Sharing
    // also keeps it alive for a reply that arrives after the wait below has given up.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    const bool taken = dispatch_ui_command(app, services, command, args,
                                           [promise](Reply reply) { promise->set_value(reply); });
    if (!taken)
      return std::nullopt;
    // A lost reply becomes a test failure after ten seconds, not a hang. The nullopt returned then
    // looks like a declined name, but the failure has already been recorded.
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << command << " never replied";
      return std::nullopt;
    }
    return future.get();
  }

  // Flattens all three outcomes into one string, so a failed comparison prints the error itself.
  // The outer star opens the optional, the inner one the reply.
  std::string ok(const std::string& command, Json args = Json::object()) {
    auto reply = call(command, std::move(args));
    if (!reply)
      return "<declined>";
    if (!reply->has_value())
      return "<error> " + reply->error();
    return **reply;
  }

  // A declined name and a successful reply both give "<no error>", so a test that must tell them
  // apart has to use call().
  std::string error(const std::string& command, Json args = Json::object()) {
    auto reply = call(command, std::move(args));
    if (!reply || reply->has_value())
      return "<no error>";
    return reply->error();
  }

  // Declared first, so it is built before the app and the services and destroyed after them.
  testing::TempConfig config;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  CommandServices services;
  int trays = 0;
};

TEST_F(Dispatcher, TakesExactlyTheCommandNames) {
  const char* commands[] = {"save_layout_config",
                            "load_layout_config",
                            "get_audio_outputs",
                            "get_clients",
                            "disconnect_client",
                            "set_shortcut_capture",
                            "get_run_in_background",
                            "refresh_tray",
                            "set_run_in_background",
                            "get_audio_normalize",
                            "set_audio_normalize",
                            "set_audio_output",
                            "set_audio_target",
                            "set_audio_volume",
                            "pc_volume_supported",
                            "get_server_config",
                            "save_server_config",
                            "export_layout_to_path",
                            "execute_button_action",
                            "get_server_info",
                            "get_active_connection_count",
                            "set_android_orientation",
                            "open_accessibility_settings",
                            "probe_input_permission",
                            "get_input_permission_diagnostics",
                            "request_input_permission",
                            "list_installed_apps",
                            "list_apple_shortcuts",
                            "resolve_shortcut",
                            "read_clipboard_files",
                            "open_external_link",
                            "set_app_locale"};
  EXPECT_EQ(std::size(commands), 32u);
  for (const char* command : commands) {
    // Only the outer optional is tested here: a command that replies with an argument error still
    // counts as taken.
    EXPECT_TRUE(call(command, Json::object()).has_value()) << command;
  }
  // A name added to the table must be added here too (and to the page's bridge).
  std::vector<std::string> listed(std::begin(commands), std::end(commands));
  // Both lists are sorted because the table's order does not matter. Comparing whole vectors
  // catches a missing name, an extra one and a duplicate.
  std::vector<std::string> table = page_command_names();
  std::sort(listed.begin(), listed.end());
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table, listed);
  // Names match exactly: a change of case or a trailing space is enough for the dispatcher to
  // decline.
  for (const char* other : {"Get_clients", "get_clients ", "GET_CLIENTS", "", "run"}) {
    EXPECT_FALSE(call(other).has_value()) << other;
  }
}

TEST_F(Dispatcher, ArgumentErrorsNameTheKeyAndTheCommandAndRunNothing) {
  EXPECT_EQ(error("disconnect_client"),
            "invalid args `conn` for command `disconnect_client`: command disconnect_client "
            "missing required key conn");
  EXPECT_EQ(error("set_audio_normalize", {{"enabled", "yes"}}),
            "invalid args `enabled` for command `set_audio_normalize`: invalid type: string "
            "\"yes\", expected a boolean");
  // A fractional number is refused and not cut down to 1.
  EXPECT_EQ(error("set_android_orientation", {{"mode", 1.5}}),
            "invalid args `mode` for command `set_android_orientation`: invalid type: floating "
            "point `1.5`, expected i32");
  EXPECT_EQ(error("set_android_orientation", {{"mode", "1"}}).find("invalid args `mode`"), 0u);
  // 4294967296 is 2^32, which would wrap to 0 if it were narrowed to 32 bits. Mode 0 is accepted
  // on the next line, so a silent wrap would pass as a valid mode.
  EXPECT_EQ(error("set_android_orientation", {{"mode", 4294967296LL}}).find("invalid args"), 0u);
  EXPECT_EQ(ok("set_android_orientation", {{"mode", 0}}), "null");
  EXPECT_EQ(error("resolve_shortcut").find("invalid args `lnkPath`"), 0u);
  // With the key present the platform refusal appears; without it, the line above gets the
  // argument error. Arguments are therefore checked before the command's own work.
  EXPECT_EQ(error("resolve_shortcut", {{"lnkPath", "a.lnk"}}),
            "resolve_shortcut only supported on Windows");
  EXPECT_EQ(error("read_clipboard_files"), "read_clipboard_files only supported on Windows");
  EXPECT_EQ(
      error("execute_button_action", {{"button", {{"label", "L"}}}}).find("invalid args `button`"),
      0u);
  EXPECT_EQ(error("save_server_config", {{"config", {{"wsPort", 9000}, {"webEnabled", false}}}}),
            "invalid args `config` for command `save_server_config`: missing field `webPort`");
  // The rejected config must not have created the file, so the arguments are checked in full
  // before anything is written.
  EXPECT_FALSE(config.exists("server.json"));
  EXPECT_EQ(error("save_server_config",
                  {{"config", {{"wsPort", 80}, {"webEnabled", false}, {"webPort", 8090}}}}),
            "wsPort must be in range 1024..=65535");
  EXPECT_EQ(ok("list_installed_apps"), "[]");
}

TEST_F(Dispatcher, LocaleSelectsTheTrayLanguage) {
  struct Case {
    const char* locale;
    bool english;
  };
  // "vi" counts in any case, alone or followed by "-" or "_" and a region. A longer word such as
  // "vie", or a leading space, falls through to English.
  const Case cases[] = {{"vi", false},    {"VI", false}, {"vi-VN", false},
                        {"vi_VN", false}, {"en", true},  {"en-US", true},
                        {"", true},       {"vie", true}, {" vi", true}};
  for (const auto& c : cases) {
    // Read anew for each row because the count keeps growing. Every call refreshes the tray once,
    // even when the language stays the same, as from "vi" to "VI".
    const int before = app->tray_refreshes();
    EXPECT_EQ(ok("set_app_locale", {{"locale", c.locale}}), "null");
    EXPECT_EQ(is_english_locale(), c.english) << c.locale;
    EXPECT_EQ(app->tray_refreshes(), before + 1);
  }
  // Puts the process-wide locale back for the tests that follow.
  set_english_locale(false);
}

TEST_F(Dispatcher, RunInBackgroundSavesThenSwitchesAndKeepsOneTray) {
  EXPECT_EQ(ok("set_run_in_background", {{"enabled", true}}), "null");
  // The second call finds a tray through has_tray and must not create another, so the count stays
  // at 1.
  EXPECT_EQ(ok("set_run_in_background", {{"enabled", true}}), "null");
  EXPECT_EQ(trays, 1);
  EXPECT_EQ(ok("get_run_in_background"), "true");
  EXPECT_EQ(ok("set_run_in_background", {{"enabled", false}}), "null");
  EXPECT_EQ(trays, 0);
  EXPECT_EQ(app->windows_shown(), 1);
  EXPECT_EQ(ok("get_run_in_background"), "false");
  EXPECT_EQ(config.read("app_prefs.json"), R"({"runInBackground":false})");
  // Switching off shows the window each time, even when the switch was already off, so the count
  // goes from 1 to 2.
  EXPECT_EQ(ok("set_run_in_background", {{"enabled", false}}), "null");
  EXPECT_EQ(app->windows_shown(), 2);

  // A preference that cannot be saved leaves the switch as it was.
  std::filesystem::create_directories(config.file("app_prefs.json.tmp"));
  // The directory made above occupies the name of the staging file, so the save cannot open it.
  // Searching backwards from position 0 tests for a prefix, which leaves the system's wording
  // after the bar open.
  EXPECT_EQ(error("set_audio_normalize", {{"enabled", false}}).rfind("native.prefsSaveFailed|", 0),
            0u);
  EXPECT_EQ(ok("get_audio_normalize"), "true");
}

// The tray's failures reach the page as "native.trayRebuildFailed|…"; what the command was
// asked to change stays changed.
TEST_F(Dispatcher, TrayFailuresAreKeyedAndTheSwitchesStay) {
  // SetUp left the switch on, so it is turned off first; otherwise the check that it ends up on
  // would prove nothing.
  run_in_background_flag() = false;
  services.create_tray = [] { return Status(fail("no status notifier host")); };
  EXPECT_EQ(error("set_run_in_background", {{"enabled", true}}),
            "native.trayRebuildFailed|no status notifier host");
  // The flag and the file both hold the new value although the command replied with an error: the
  // tray comes last and its failure undoes neither.
  EXPECT_TRUE(run_in_background_flag().load());
  EXPECT_EQ(config.read("app_prefs.json"), R"({"runInBackground":true})");

  app->fail_tray_refreshes("menu gone");
  EXPECT_EQ(error("set_app_locale", {{"locale", "en"}}), "native.trayRebuildFailed|menu gone");
  EXPECT_TRUE(is_english_locale());
  set_english_locale(false);
}

// A layout that cannot be saved is the page's error and goes nowhere else; an audio server
// that cannot follow the layout is the devices' error toast, and the save still succeeds.
TEST_F(Dispatcher, SaveLayoutConfigFailures) {
  testing::HubProbe hub;
  const Json layout = {{"boards", Json::array({{{"id", "b"}}})}};
  ASSERT_EQ(ok("save_layout_config", {{"layout", layout}}), "null");
  // Drains the broadcast of the first save, so that the empty result further down speaks for the
  // failing save alone.
  hub.take();
  const int refreshes = app->tray_refreshes();

  // A directory under the staging name makes the write fail before layout.json is replaced, so the
  // earlier layout must survive intact.
  std::filesystem::create_directories(config.file("layout.json.tmp"));
  EXPECT_EQ(error("save_layout_config", {{"layout", Json::object()}}),
            "Failed staging layout file: Is a directory (os error 21)");
  EXPECT_EQ(Json::parse(config.read("layout.json")), layout);
  EXPECT_TRUE(hub.take().empty());
  EXPECT_EQ(app->tray_refreshes(), refreshes);
  // Frees the staging name; the second half needs a save that reaches the disk.
  std::filesystem::remove(config.file("layout.json.tmp"));

  services.sync_audio_server = [](AppRef, const Json&) -> Task<Status> {
    co_return fail("native.audioBind|8091: Address already in use");
  };
  EXPECT_EQ(ok("save_layout_config", {{"layout", Json::object()}}), "null");
  EXPECT_EQ(config.read("layout.json"), "{}");
  // The order counts: the toast about the audio server goes out first, then the new layout, which
  // is sent in spite of the failure.
  EXPECT_EQ(
      hub.take(),
      (std::vector<std::string>{
          R"({"type":"toast","payload":{"error":"native.audioBind|8091: Address already in use","kind":"error"}})",
          R"({"type":"sync_layout","payload":{}})"}));
  EXPECT_EQ(app->tray_refreshes(), refreshes + 1);
}

// The page's button runs whole through the program's own runner, without the saved layout's
// say; the runner's refusal is the page's error.
TEST_F(Dispatcher, ExecuteButtonActionRunsThePagesButton) {
  install_action_operations();
  services.execute_button_action = execute_page_button;
  const auto mark = config.root() / "ran";
  // No layout has been saved in this test, so the button can only run from the data in the
  // arguments and not by looking up its id.
  const Json button = {{"id", "not-saved"},
                       {"label", "L"},
                       {"backgroundColor", "#000000"},
                       {"actionType", "command"},
                       {"commandValue", "echo ran > '" + mark.string() + "'"}};
  EXPECT_EQ(ok("execute_button_action", {{"button", button}}), "null");
  // The reply does not prove that the shell command has finished, so the test polls for the file
  // it creates.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(mark); }));
  // Same button with its type changed to "text" but no text to type: the runner refuses it, and
  // nothing follows the bar in the error.
  Json text = button;
  text["actionType"] = "text";
  EXPECT_EQ(error("execute_button_action", {{"button", text}}), "native.textMissing|");
  // Uninstalls the process-wide operations again, so that later tests do not run real actions.
  action_operations() = ActionOperations{};
}

TEST_F(Dispatcher, DisconnectClientFiresTheKickOfAKnownDevice) {
  auto kick = KickSignal::create();
  client_registry().register_client(*app, "10.0.0.2:5000", kick, 1);
  // An address that is not registered is no error: the reply is "false" and the known device's
  // signal stays untouched.
  EXPECT_EQ(ok("disconnect_client", {{"conn", "10.0.0.9:1"}}), "false");
  EXPECT_FALSE(kick->triggered());
  EXPECT_EQ(ok("disconnect_client", {{"conn", "10.0.0.2:5000"}}), "true");
  EXPECT_TRUE(kick->triggered());
  // The registry outlives the test and would otherwise keep this device.
  client_registry().unregister_client(*app, "10.0.0.2:5000");
}

TEST_F(Dispatcher, AudioCommandsBroadcastTheirMessages) {
  testing::HubProbe hub;
  EXPECT_EQ(ok("set_audio_volume", {{"clientId", "c"}}), "null");
  EXPECT_EQ(ok("set_audio_volume",
               {{"clientId", "c"}, {"volume", 5}, {"sync", false}, {"boost", nullptr}}),
            "null");
  EXPECT_EQ(ok("set_audio_volume", {{"clientId", "c"}, {"volume", -1}}), "null");
  EXPECT_EQ(ok("set_audio_volume", {{"clientId", "c"}, {"volume", 1.25}, {"boost", true}}), "null");
  EXPECT_EQ(ok("set_audio_target", {{"clientId", ""}}), "null");
  EXPECT_EQ(ok("set_audio_output", {{"clientId", "nobody"}, {"outputId", "o"}}), "null");
  // Messages come in the order of the calls. Volume is clamped to 0.0 through 3.0, so 5 becomes
  // 3.0, -1 becomes 0.0 and 1.25 passes unchanged. Absent and null options are left out, while an
  // explicit false is kept. A client nobody knows is still broadcast.
  EXPECT_EQ(
      hub.take(),
      (std::vector<std::string>{
          R"({"type":"set_audio_volume","payload":{"clientId":"c"}})",
          R"({"type":"set_audio_volume","payload":{"clientId":"c","sync":false,"volume":3.0}})",
          R"({"type":"set_audio_volume","payload":{"clientId":"c","volume":0.0}})",
          R"({"type":"set_audio_volume","payload":{"boost":true,"clientId":"c","volume":1.25}})",
          R"({"type":"audio_target","payload":{"clientId":""}})",
          R"({"type":"set_audio_output","payload":{"clientId":"nobody","outputId":"o"}})"}));
}

TEST_F(Dispatcher, LayoutAndServerCommands) {
  testing::HubProbe hub;
  // The unknown key "anything" has to survive both the save and the broadcast: the layout is
  // passed on whole, not rebuilt from known fields.
  const Json layout = {{"anything", {1, 2}}, {"boards", Json::array()}};
  EXPECT_EQ(ok("save_layout_config", {{"layout", layout}}), "null");
  EXPECT_EQ(Json::parse(config.read("layout.json")), layout);
  EXPECT_EQ(hub.take(), std::vector<std::string>{
                            R"({"type":"sync_layout","payload":{"anything":[1,2],"boards":[]}})"});
  EXPECT_EQ(app->tray_refreshes(), 1);

  // Nothing has been saved yet, so these are the defaults. The fields come in a fixed order that
  // is not alphabetical.
  EXPECT_EQ(ok("get_server_config"), R"({"wsPort":8089,"webEnabled":false,"webPort":8090})");
  // The unknown key "x" is dropped without an error, and the order of the incoming keys has no
  // effect on the reply.
  EXPECT_EQ(ok("save_server_config",
               {{"config", {{"webPort", 9001}, {"wsPort", 9000}, {"webEnabled", true}, {"x", 1}}}}),
            "null");
  EXPECT_EQ(ok("get_server_config"), R"({"wsPort":9000,"webEnabled":true,"webPort":9001})");
  const Json info = Json::parse(ok("get_server_info"));
  std::vector<std::string> keys;
  // The raw text is kept beside the parsed value because parsing sorts the keys and would hide
  // their order.
  const std::string text = ok("get_server_info");
  for (const char* key :
       {"\"ip\"", "\"port\"", "\"configuredWsPort\"", "\"runningWsPort\"", "\"webEnabled\"",
        "\"webPort\"", "\"wsReady\"", "\"wsBindError\"", "\"webReady\"", "\"webBindError\""}) {
    keys.push_back(key);
  }
  std::size_t last = 0;
  for (const auto& key : keys) {
    // Each key must be found at or after the position of the one before, which proves the order
    // without fixing the values between them.
    const auto at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GE(at, last) << key;
    last = at;
  }
  EXPECT_EQ(info["port"], 9000);
  EXPECT_EQ(info["configuredWsPort"], 9000);
  // Enabling the web server in the config does not by itself make it ready, and not being ready is
  // not reported as a bind error.
  EXPECT_EQ(info["webReady"], false);
  EXPECT_TRUE(info["webBindError"].is_null());
}

// The files kept aside beside layout.json.
std::vector<std::filesystem::path> copies_aside(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with("layout.unreadable-"))
      found.push_back(entry.path());
  }
  // Directory order is unspecified, so comparing two results of this function is reliable only
  // while there is at most one copy.
  return found;
}

// A page that starts with no layout of its own is told that the stored one cannot be read and
// where its bytes were kept; asked again, or saving over it, keeps no second copy.
TEST_F(Dispatcher, LoadLayoutConfigOfAnUnreadableFileNamesTheCopyKeptAside) {
  const std::string broken = R"({"boards": [ {"id": "b")";
  config.write("layout.json", broken);
  const std::string failure = error("load_layout_config");
  const auto copies = copies_aside(config.config_dir());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(failure, "native.layoutUnreadable|" + copies[0].string());
  EXPECT_TRUE(copies[0].filename().string().ends_with(".json"));
  EXPECT_EQ(config.read(copies[0].filename().string()), broken);
  // The same text again means the same file name, so the second load found the existing copy and
  // did not write a new one.
  EXPECT_EQ(error("load_layout_config"), failure);
  ASSERT_EQ(ok("save_layout_config", {{"layout", Json::object()}}), "null");
  EXPECT_EQ(copies_aside(config.config_dir()), copies);
}

// When not even a copy can be written (here: files are capped below its size), the page hears
// that too, and no partial copy is left to pass for the user's file.
TEST_F(Dispatcher, LoadLayoutConfigSaysSoWhenNoCopyCouldBeKept) {
  // 4096 opening brackets are not valid JSON, and they exceed the 1024-byte cap set below, so the
  // original can be read but a copy cannot be completed.
  config.write("layout.json", std::string(4096, '['));
  {
    const testing::FileSizeCap cap(1024);
    // With no copy to point to, the error names the original file under a key of its own.
    EXPECT_EQ(error("load_layout_config"),
              "native.layoutUnreadableNotKept|" + config.file("layout.json").string());
  }
  EXPECT_TRUE(copies_aside(config.config_dir()).empty());
}

TEST_F(Dispatcher, ExportStagesBesideTheChosenFile) {
  const auto dir = config.root();
  // The keys are given out of order and one number is a whole float: the export must sort the
  // keys, keep "3.0" and indent by two spaces.
  const Json layout = {{"b", 1}, {"a", 3.0}};
  for (const char* name : {"pad.json", "pad.txt", "pad"}) {
    EXPECT_EQ(ok("export_layout_to_path", {{"path", (dir / name).string()}, {"layout", layout}}),
              "null");
    std::ifstream in(dir / name);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "{\n  \"a\": 3.0,\n  \"b\": 1\n}") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "pad.json.tmp"));
  // The export below goes to pad.txt yet is blocked by pad.json.tmp: the staging name replaces the
  // chosen extension and does not append to it.
  std::filesystem::create_directories(dir / "pad.json.tmp");
  EXPECT_EQ(
      error("export_layout_to_path", {{"path", (dir / "pad.txt").string()}, {"layout", layout}}),
      "Failed staging export: Is a directory (os error 21)");
}

}  // namespace
}  // namespace ostrel
