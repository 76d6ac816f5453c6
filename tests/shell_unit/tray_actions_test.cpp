/*
 * Checks what a click in the tray menu sets in motion, by passing item ids to
 * handle_tray_menu_event and reading what the fakes recorded. The TrayActions fixture owns the
 * app, autostart and exit fakes and hands them over as TrayServices; TrayBoards adds a stored
 * layout with two boards. Board switching is tested once through a click, waiting for the
 * resulting event, and once by running the switch to its end with block_on.
 */
#include "shell/tray_actions.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/layout_store.hpp"
#include "device/client_registry.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

class FakeAutostart final : public AutostartControl {
 public:
  Expected<bool, std::string> state = false;
  // A default Status means success, so the fake obeys until a test puts a failure here.
  Status change_result;
  std::vector<std::string> calls;

  Expected<bool, std::string> is_enabled() override { return state; }
  Status enable() override { return change("enable", true); }
  Status disable() override { return change("disable", false); }

 private:
  // The call is recorded before the result is looked at, so a failed attempt shows up in calls
  // too, while state moves only on success.
  Status change(std::string name, bool to) {
    calls.push_back(std::move(name));
    if (change_result)
      state = to;
    return change_result;
  }
};

class RecordingExit final : public AppExit {
 public:
  std::vector<int> codes;
  void exit_app(int code) override { codes.push_back(code); }
};

class TrayActions : public ::testing::Test {
 protected:
  void click(std::string_view id) { handle_tray_menu_event(services, id); }

  testing::TempConfig config;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
  // Declared last because its initializer uses the three members above, which are built in order
  // of declaration.
  TrayServices services{app, autostart, exit};
};

TEST_F(TrayActions, WindowItemsShowTheWindowAndTellThePageWhatToOpen) {
  struct Case {
    const char* id;
    // The payload is JSON text, so the expected value includes the quotes: "qr" is four characters
    // long.
    const char* payload;  // of "tray-open"; nullptr: no event
  };
  const Case cases[] = {{"show", nullptr}, {"qr", R"("qr")"}, {"settings", R"("settings")"}};
  for (const auto& c : cases) {
    // A new app for each case lets the counts below start at zero; exit and autostart are shared,
    // and must still be untouched after the whole loop.
    auto fresh = std::make_shared<testing::RecordingApp>();
    handle_tray_menu_event({fresh, autostart, exit}, c.id);
    EXPECT_EQ(fresh->windows_shown(), 1) << c.id;
    const auto events = fresh->events();
    ASSERT_EQ(events.size(), c.payload ? 1u : 0u) << c.id;
    if (c.payload) {
      EXPECT_EQ(events[0].name, "tray-open");
      EXPECT_EQ(events[0].payload, c.payload);
    }
  }
  EXPECT_TRUE(exit->codes.empty());
  EXPECT_TRUE(autostart->calls.empty());
}

TEST_F(TrayActions, AutostartTogglesTheRealStateAndAlwaysRebuildsTheMenu) {
  struct Case {
    Expected<bool, std::string> before;
    Status result;
    const char* call;
    const char* log;
  };
  const Case cases[] = {
      {false, {}, "enable", ""},
      {true, {}, "disable", ""},
      {fail("cannot read"), {}, "enable", ""},  // an error reads as off
      {false, fail("no autostart dir"), "enable",
       "[app] toggle autostart from tray failed: no autostart dir\n"},
  };
  // The fourth case starts from off, so the click calls enable; that fails, which leaves one log
  // line but still one rebuild of the menu.
  for (const auto& c : cases) {
    auto fresh = std::make_shared<testing::RecordingApp>();
    auto service = std::make_shared<FakeAutostart>();
    service->state = c.before;
    service->change_result = c.result;
    ::testing::internal::CaptureStderr();
    handle_tray_menu_event({fresh, service, exit}, "autostart");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(service->calls, std::vector<std::string>{c.call});
    EXPECT_EQ(fresh->tray_refreshes(), 1);
    EXPECT_EQ(fresh->windows_shown(), 0);
  }
}

TEST_F(TrayActions, QuitExitsWithCodeZeroAndUnknownIdsDoNothing) {
  click("quit");
  EXPECT_EQ(exit->codes, std::vector<int>{0});
  // Ids must match exactly: "Quit" differs by case and "show " by a trailing blank. "dev-none" has
  // no colon after "dev", so it is not taken for a device.
  for (const char* id : {"status", "dev-none", "boards", "Quit", "", "show "})
    click(id);
  EXPECT_EQ(exit->codes.size(), 1u);
  EXPECT_TRUE(app->events().empty());
  EXPECT_EQ(app->windows_shown(), 0);
  EXPECT_EQ(app->tray_refreshes(), 0);
}

TEST_F(TrayActions, NothingHappensOnceTheApplicationIsGone) {
  // An empty weak_ptr stands for a destroyed application. The other two services are still alive,
  // so a call that slipped through would be recorded.
  TrayServices orphan{std::weak_ptr<AppHandle>(), autostart, exit};
  for (const char* id : {"show", "autostart", "quit", "board:a"})
    handle_tray_menu_event(orphan, id);
  EXPECT_TRUE(autostart->calls.empty());
  EXPECT_TRUE(exit->codes.empty());
}

TEST_F(TrayActions, DeviceItemKicksThatDeviceOnly) {
  auto pixel = KickSignal::create();
  auto tablet = KickSignal::create();
  client_registry().register_client(*app, "10.0.0.7:5000", pixel, 1);
  client_registry().register_client(*app, "10.0.0.8:5000", tablet, 2);

  // What follows "dev:" is the connection name given at registration, its own colon and port
  // included.
  click("dev:10.0.0.7:5000");
  click("dev:10.0.0.9:5000");  // already gone: nothing
  EXPECT_TRUE(pixel->triggered());
  EXPECT_FALSE(tablet->triggered());
  // The session removes its own entry once it has gone.
  EXPECT_EQ(client_registry().get_clients().size(), 2u);

  // The registry outlives the fixture, so entries left here would spoil the client counts of later
  // tests in the same process.
  client_registry().unregister_client(*app, "10.0.0.7:5000");
  client_registry().unregister_client(*app, "10.0.0.8:5000");
}

class TrayBoards : public TrayActions {
 protected:
  void SetUp() override {
    const Json layout = normalize_layout(Json::parse(R"({
      "activeBoardId": "one",
      "boards": [{"id": "one", "name": "One"}, {"id": "two", "name": "Two"}]})"));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a layout
    // that was not stored.
    ASSERT_TRUE(block_on(save_layout(*app, layout)).has_value());
  }

  // Loads the layout afresh on each call, so it sees what a switch has stored.
  std::string active_board() { return (*load_layout(*app))["activeBoardId"].get<std::string>(); }
};

TEST_F(TrayBoards, BoardItemStartsTheSwitchWithoutWaitingForIt) {
  std::promise<std::string> changed;
  // Listening has to start before the click, or the event could be missed. A second event would
  // make set_value throw, as a promise takes only one value.
  app->listen("board-changed",
              [&changed](const std::string& payload) { changed.set_value(payload); });
  click("board:two");
  // get() blocks until the listener has run, so the test needs no sleep.
  EXPECT_EQ(changed.get_future().get(), R"("two")");
}

TEST_F(TrayBoards, SwitchRebuildsTheTrayAfterwardsWhetherItWorkedOrNot) {
  ::testing::internal::CaptureStderr();
  block_on(switch_board_from_tray(app, "two"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(active_board(), "two");
  EXPECT_EQ(app->events_named("board-changed").size(), 1u);
  EXPECT_EQ(app->tray_refreshes(), 2);  // by the switch itself, then once more

  ::testing::internal::CaptureStderr();
  // The counts carry on from the first half: the failed switch adds no event and only the final
  // rebuild, which takes the refreshes from 2 to 3.
  block_on(switch_board_from_tray(app, "deleted"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[app] switch board from tray failed: native.boardNotFound|deleted\n");
  EXPECT_EQ(active_board(), "two");
  EXPECT_EQ(app->events_named("board-changed").size(), 1u);
  EXPECT_EQ(app->tray_refreshes(), 3);
}

}  // namespace
}  // namespace ostrel
