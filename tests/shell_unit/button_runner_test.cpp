/*
 * Checks how a button's configuration turns into actions, from the parsed JSON to the failure
 * toast. Most tests swap the real operations for a Recorder that logs each call as text, run one
 * button to its end and compare the log, the error and the messages sent. The press check is
 * tested apart from any run, as a yes or no against a saved layout. The last tests go the full
 * way: a WebSocket client sends presses to a test server, and a listener hands them to
 * handle_trigger_macro. That path takes its operations from the process-wide action_operations(),
 * so these tests fill it before the first press and empty it at the end.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "actions/button_runner.hpp"
#include "core/layout_store.hpp"
#include "shell/services.hpp"
#include "support/hub_probe.hpp"
#include "support/recording_app.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_config.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using Clock = std::chrono::steady_clock;

// Operations that record what ran, when, and fail on request.
struct Recorder {
  // Guards the two lists, because presses that come through the server may be noted on another
  // thread. Tests that block until the run is over read the lists without it.
  std::mutex lock;
  std::vector<std::string> calls;
  // Runs parallel to calls: times[i] is when calls[i] was noted, so both must be cleared together
  // where times are compared.
  std::vector<Clock::time_point> times;
  // Compared with the full logged text, prefix included, such as "command:B". Left empty it
  // matches nothing, since every logged call has a prefix.
  std::string failing;  // a call that fails with "boom"

  // The call is logged before the failure is decided, so a failing call still shows up in calls.
  Status note(const std::string& call) {
    std::lock_guard guard(lock);
    calls.push_back(call);
    times.push_back(Clock::now());
    if (call == failing)
      return fail("boom");
    return {};
  }

  // Each operation logs its kind as a prefix and its argument unchanged. The lambdas capture this,
  // so the recorder must outlive the returned operations. Those written as coroutines also read
  // that capture through the lambda object, so the operations themselves must live until their
  // tasks end.
  ActionOperations operations() {
    ActionOperations ops;
    ops.run_shortcut = [this](AppHandle&, const std::string& v) -> Task<Status> {
      co_return note("shortcut:" + v);
    };
    ops.press_media_key = [this](AppHandle&, const std::string& v) -> Task<Status> {
      co_return note("media:" + v);
    };
    ops.type_text = [this](AppHandle&, const std::string& v) -> Task<Status> {
      co_return note("text:" + v);
    };
    // std::to_string prints six decimals, so a level of 0.4 is logged as "volume:0.400000".
    ops.set_system_volume = [this](float level) { return note("volume:" + std::to_string(level)); };
    // This operation has no status to return, so the result of note is dropped: naming a "master:"
    // call in failing would log it without failing the run.
    ops.broadcast_master_volume = [this](float level) -> Task<void> {
      note("master:" + std::to_string(level));
      co_return;
    };
    ops.open_application = [this](const std::string& v) { return note("app:" + v); };
    // Taken by value, the text is held in the coroutine's own frame and does not depend on the
    // caller's string.
    ops.run_shell_command = [this](std::string v) -> Task<Status> {
      co_return note("command:" + v);
    };
    ops.open_external_link = [this](const std::string& v) { return note("link:" + v); };
    ops.run_system_action = [this](const std::string& v) { return note("system:" + v); };
    ops.run_apple_shortcut = [this](std::string v) -> Task<Status> {
      co_return note("apple:" + v);
    };
    ops.play_sound = [this](const std::string& v) { return note("sound:" + v); };
    return ops;
  }
};

// Bad JSON marks the test as failed but does not stop it; the caller goes on with a default
// button.
ButtonConfig button(const char* json) {
  auto read = button_config_from_json(std::string_view(json));
  EXPECT_TRUE(read.has_value()) << json;
  return read.value_or(ButtonConfig{});
}

class ButtonRunner : public ::testing::Test {
 protected:
  // Blocks until the whole run has ended, delays included, so a test can look at the recorder
  // straight afterwards.
  Status run(const char* json) { return block_on(run_button(app, button(json), ops)); }
  // Members are built in this order and destroyed in reverse. The temporary configuration is in
  // place before the app is created, and the recorder exists before ops captures its address.
  testing::TempConfig config;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  testing::HubProbe hub;
  Recorder recorder;
  ActionOperations ops = recorder.operations();
};

TEST_F(ButtonRunner, DisplayOnlyKindsRunNothing) {
  for (const char* kind : {"monitor", "clock", "label"}) {
    // The button carries both an action of its own and a step, so an empty log shows that neither
    // was used.
    const std::string json = std::string(R"({"id":"b","label":"L","backgroundColor":"#000000",
        "actionType":"command","commandValue":"x","buttonKind":")") +
                             kind + R"(","steps":[{"actionType":"command","commandValue":"y"}]})";
    EXPECT_TRUE(run(json.c_str()).has_value());
  }
  EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ButtonRunner, StepsReplaceTheButtonsOwnActionAndRunInOrderAfterTheirDelays) {
  // An empty steps list counts as no steps, so the button's own link is opened.
  EXPECT_TRUE(
      run(R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"link","linkUrl":"own","steps":[]})")
          .has_value());
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"link:own"});
  recorder.calls.clear();
  // Clearing the times as well keeps the indexes in line: times[0] below belongs to A, not to the
  // link opened before.
  recorder.times.clear();

  // The own link must be missing from the log now that steps exist. Four steps leave three calls
  // because clip calls no operation, and a delay of 0 or null is accepted as no wait.
  EXPECT_TRUE(
      run(R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"link","linkUrl":"own",
      "steps":[{"actionType":"text","textValue":"A"},
               {"actionType":"shortcut","shortcutValue":"B","delayMs":120},
               {"actionType":"media","mediaAction":"C","delayMs":0},
               {"actionType":"clip","delayMs":null}]})")
          .has_value());
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"text:A", "shortcut:B", "media:C"}));
  // The delay is a timer wait before the step: B starts at least 120 ms after A.
  EXPECT_GE(recorder.times[1] - recorder.times[0], std::chrono::milliseconds(120));
}

TEST_F(ButtonRunner, TheFirstFailureStopsTheRunAndIsReportedThreeWays) {
  // B is the middle step: A shows that the run began, and the absence of C shows that it stopped.
  recorder.failing = "command:B";
  ::testing::internal::CaptureStderr();
  auto result = run(R"({"id":"btn_7","label":"L","backgroundColor":"#0","actionType":"app",
      "steps":[{"actionType":"command","commandValue":"A"},
               {"actionType":"command","commandValue":"B"},
               {"actionType":"command","commandValue":"C"}]})");
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  // Reading error() is only valid on a failed result, so the test has to stop here if the run
  // succeeded.
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "boom");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"command:A", "command:B"}));
  // The name in brackets is the type of the button itself, app, although the step that failed is a
  // command.
  EXPECT_EQ(stderr_text, "Action failed (app): boom\n");
  // The same text is expected in the app event and inside the hub's toast. Both are compared as
  // strings, so the order of the keys matters.
  const std::string payload = R"({"buttonId":"btn_7","error":"boom","kind":"error"})";
  auto events = app->events_named("action-error");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, payload);
  EXPECT_EQ(hub.take(), std::vector<std::string>{R"({"type":"toast","payload":)" + payload + "}"});
}

TEST_F(ButtonRunner, ActionTexts) {
  struct Case {
    const char* fields;
    const char* outcome;  // the call made, or the failure text
  };
  // A missing field and a null one fail alike, but an empty string differs by type: a shortcut
  // accepts it, while text counts it as missing yet types two blanks. Type names are
  // case-sensitive. "nan(1)" and "0x10" are forms that C's strtod accepts, but they are no volume
  // here. In the "native." texts a bar separates the key from its argument, which is empty or, for
  // an unknown board, its id. page and clip succeed without a call, hence the empty outcome.
  const Case cases[] = {
      {R"("actionType":"shortcut")", "Missing shortcut value"},
      {R"("actionType":"shortcut","shortcutValue":null)", "Missing shortcut value"},
      {R"("actionType":"shortcut","shortcutValue":"")", "shortcut:"},
      {R"("actionType":"Shortcut","shortcutValue":"x")", "Unsupported action type: Shortcut"},
      {R"("actionType":"media")", "Missing media action"},
      {R"("actionType":"media","mediaAction":"play_pause")", "media:play_pause"},
      {R"("actionType":"media","mediaAction":"set_volume","commandValue":"loud")",
       "Missing volume value"},
      {R"("actionType":"media","mediaAction":"set_volume")", "Missing volume value"},
      {R"x("actionType":"media","mediaAction":"set_volume","commandValue":"nan(1)")x",
       "Missing volume value"},
      {R"("actionType":"media","mediaAction":"set_volume","commandValue":"0x10")",
       "Missing volume value"},
      {R"("actionType":"app")", "Missing application path"},
      {R"("actionType":"command")", "Missing command value"},
      {R"("actionType":"link")", "Missing link URL"},
      {R"("actionType":"system","commandValue":"sleep")", "Missing system action"},
      {R"("actionType":"system","mediaAction":"lock")", "system:lock"},
      {R"("actionType":"apple_shortcut")", "native.appleShortcutMissing|"},
      {R"("actionType":"sound")", "Missing sound file"},
      {R"("actionType":"sound","appPath":"a.mp3")", "sound:a.mp3"},
      {R"("actionType":"board")", "native.boardMissingId|"},
      {R"("actionType":"board","boardId":"nowhere")", "native.boardNotFound|nowhere"},
      {R"("actionType":"text","textValue":"")", "native.textMissing|"},
      {R"("actionType":"text","textValue":"  ")", "text:  "},
      {R"("actionType":"page")", ""},
      {R"("actionType":"clip")", ""},
  };
  ::testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    // Emptied for each case, or the first call of an earlier case would be taken for this one's
    // outcome.
    recorder.calls.clear();
    const std::string json =
        std::string(R"({"id":"b","label":"L","backgroundColor":"#0",)") + c.fields + "}";
    auto result = run(json.c_str());
    // A failure gives its error text, a success its first logged call, and a success without calls
    // the empty string.
    const std::string outcome =
        result ? (recorder.calls.empty() ? "" : recorder.calls.front()) : result.error();
    EXPECT_EQ(outcome, c.outcome) << c.fields;
  }
  (void)::testing::internal::GetCapturedStderr();
}

TEST_F(ButtonRunner, VolumeLevelsAreClampedAndAnnounced) {
  struct Case {
    const char* value;
    const char* level;
  };
  // The text is a percentage and the level a fraction: "12.5" becomes 0.125. Values outside 0 to
  // 100 go to the nearer end, so "150" gives 1 and "-5" gives 0; "1e50", more than a float can
  // hold, also ends at 1.
  const Case cases[] = {
      {" 40 ", "0.400000"},           {"150", "1.000000"},  {"-5", "0.000000"},
      {"12.5", "0.125000"},           {"1e50", "1.000000"}, {"+40", "0.400000"},
      {"\u00a040\u2003", "0.400000"},  // Unicode blanks around it are trimmed too
  };
  for (const auto& c : cases) {
    recorder.calls.clear();
    const std::string json =
        std::string(R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"media",
        "mediaAction":"set_volume","commandValue":")") +
        c.value + R"("})";
    ASSERT_TRUE(run(json.c_str()).has_value()) << c.value;
    // Two calls in this order: the system volume is set first, then the same clamped level is
    // broadcast.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{std::string("volume:") + c.level,
                                                        std::string("master:") + c.level}));
  }
}

// Every action type of a press is checked against the saved button of that id, field by
// field; what is not configured there is dropped whole.
TEST(PressConfiguration, RunsOnlyWhatTheSavedButtonConfigures) {
  // Actions are saved in several places: on the button itself, in holdAction, in steps, in the
  // toggle's offAction and in the custom commands. No button is called "ghost", the id that the
  // cases use for a press without a saved button.
  const Json layout = Json::parse(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[
      {"id":"run","actionType":"command","commandValue":"echo hi",
       "holdAction":{"actionType":"link","linkUrl":"https://example.org"},
       "steps":[{"actionType":"app","appPath":"/usr/bin/true","delayMs":500}]},
      {"id":"keys","actionType":"shortcut","shortcutValue":"Ctrl+C"},
      {"id":"undo","actionType":"shortcut","shortcutValue":"Ctrl+Z","delayMs":5},
      {"id":"power","actionType":"system","mediaAction":"lock"},
      {"id":"say","actionType":"text","textValue":"hello",
       "toggleConfig":{"offAction":{"actionType":"text","textValue":"bye"}}},
      {"id":"play","actionType":"media","mediaAction":"play_pause"},
      {"id":"vol","buttonKind":"slider","actionType":"media","mediaAction":"set_volume",
       "commandValue":"{value}"},
      {"id":"dim","buttonKind":"slider","actionType":"command",
       "commandValue":"light --level {value} --again {value}"},
      {"id":"tell","buttonKind":"counter","actionType":"text","textValue":"count {value}0"},
      {"id":"fan","buttonKind":"custom","actionType":"shortcut",
       "customConfig":{"readCommand":"fan get","onCommand":"fan on","writeCommand":"fan {value}"}},
      {"id":"snd","actionType":"sound","appPath":"/s/a.wav"},
      {"id":"go","actionType":"board","boardId":"b2"}]}]}]})");
  struct Case {
    const char* id;
    const char* fields;
    bool runs;
  };
  // A value must match exactly and under its own type: "echo hi " fails for its trailing blank,
  // and "echo hi" fails as an application path. A button cannot borrow from another either, so
  // "keys" may not run the command of "run". With "{value}", one number must fill every place: 7
  // and 7 pass, 7 and 8 do not, nor does an empty value. In "count 120" the number is 12, because
  // the last 0 belongs to the saved text. One step that does not match rejects the whole press.
  const Case cases[] = {
      // System actions: the saved one only.
      {"power", R"("actionType":"system","mediaAction":"lock")", true},
      {"power", R"("actionType":"system","mediaAction":"shutdown")", false},
      {"ghost", R"("actionType":"system","mediaAction":"restart")", false},
      {"keys", R"("actionType":"system","mediaAction":"sleep")", false},
      // Shortcuts and typed text.
      {"keys", R"("actionType":"shortcut","shortcutValue":"Ctrl+C")", true},
      {"keys", R"("actionType":"shortcut","shortcutValue":"Alt+F4")", false},
      {"ghost", R"("actionType":"shortcut","shortcutValue":"Ctrl+Alt+T")", false},
      // A stray delay beside a button's own action: nothing waits for it, it still runs.
      {"undo", R"("actionType":"shortcut","shortcutValue":"Ctrl+Z")", true},
      {"undo", R"("actionType":"shortcut","shortcutValue":"Ctrl+Y")", false},
      {"say", R"("actionType":"text","textValue":"hello")", true},
      {"say", R"("actionType":"text","textValue":"bye")", true},  // the toggle's off action
      {"say", R"("actionType":"text","textValue":"rm -rf ~\n")", false},
      {"ghost", R"("actionType":"text","textValue":"hi")", false},
      // Media keys and the volume slider with its value in place of "{value}".
      {"play", R"("actionType":"media","mediaAction":"play_pause")", true},
      {"play", R"("actionType":"media","mediaAction":"next")", false},
      {"vol", R"("actionType":"media","mediaAction":"set_volume","commandValue":"40")", true},
      {"vol", R"("actionType":"media","mediaAction":"set_volume","commandValue":"-2.5")", true},
      {"vol", R"("actionType":"media","mediaAction":"set_volume","commandValue":"40; reboot")",
       false},
      {"vol", R"("actionType":"media","mediaAction":"set_volume","commandValue":"{value}")", false},
      {"play", R"("actionType":"media","mediaAction":"set_volume","commandValue":"40")", false},
      // Commands: the saved text, the slider's with one number in every "{value}", the custom
      // commands; nothing else.
      {"run", R"("actionType":"command","commandValue":"echo hi")", true},
      {"run", R"("actionType":"command","commandValue":"rm -rf ~")", false},
      {"run", R"("actionType":"command","commandValue":"echo hi ")", false},
      {"dim", R"("actionType":"command","commandValue":"light --level 7 --again 7")", true},
      {"dim", R"("actionType":"command","commandValue":"light --level 7 --again 8")", false},
      {"dim", R"("actionType":"command","commandValue":"light --level 7;reboot --again 7")", false},
      {"dim", R"("actionType":"command","commandValue":"light --level  --again ")", false},
      {"tell", R"("actionType":"text","textValue":"count 120")", true},
      {"fan", R"("actionType":"command","commandValue":"fan on")", true},
      {"fan", R"("actionType":"command","commandValue":"fan 55")", true},
      {"fan", R"("actionType":"command","commandValue":"fan off")", false},
      {"keys", R"("actionType":"command","commandValue":"echo hi")", false},
      // Applications, links, sounds and boards.
      {"run", R"("actionType":"link","linkUrl":"https://example.org")", true},
      {"run", R"("actionType":"link","linkUrl":"https://example.org.evil")", false},
      {"run", R"("actionType":"app","appPath":"echo hi")", false},
      {"snd", R"("actionType":"sound","appPath":"/s/a.wav")", true},
      {"snd", R"("actionType":"sound","appPath":"/home/u/secret.wav")", false},
      {"snd", R"("actionType":"app","appPath":"/s/a.wav")", false},
      {"go", R"("actionType":"board","boardId":"b2")", true},
      {"go", R"("actionType":"board","boardId":"b3")", false},
      // Steps: each must be configured, with its delay.
      {"run",
       R"("actionType":"page","steps":[{"actionType":"app","appPath":"/usr/bin/true","delayMs":500},
          {"actionType":"command","commandValue":"echo hi"}])",
       true},
      {"run", R"("actionType":"page","steps":[{"actionType":"app","appPath":"/usr/bin/true"}])",
       false},
      {"run", R"("actionType":"page","steps":[{"actionType":"command","commandValue":"echo hi",
          "delayMs":86400000}])",
       false},
      {"run", R"("actionType":"page","steps":[{"actionType":"command","commandValue":"echo hi"},
          {"actionType":"system","mediaAction":"shutdown"}])",
       false},
      {"ghost", R"("actionType":"page")", false},
  };
  for (const auto& c : cases) {
    const std::string json = std::string(R"({"id":")") + c.id +
                             R"(","label":"L","backgroundColor":"#0",)" + c.fields + "}";
    // Only the decision is tested; no action is run, so the commands in the table are plain text
    // here.
    EXPECT_EQ(press_is_configured(button(json.c_str()), layout), c.runs) << json;
  }
}

TEST(StepDelay, ADelayTooLongForTheTimerWaitsAsLongAsItCan) {
  // Nobody waits on this timer. The test only reads the expiry, so the long delays cost no time.
  asio::steady_timer timer(Runtime::instance().executor());
  const auto now = asio::steady_timer::clock_type::now();
  // The first delay is about 317 years, more than the roughly 292 years that a signed 64-bit count
  // of nanoseconds can hold. The second does not fit a signed 64-bit count at all, and the third
  // would turn into -1. Converted without a limit, such values could give an expiry in the past
  // and the step would run at once.
  for (const std::uint64_t delay :
       {std::uint64_t{10'000'000'000'000}, std::uint64_t{1} << 63, ~std::uint64_t{0}}) {
    expire_after_delay(timer, delay);
    // A hundred years is far beyond any real wait and still within the clock's range, so the check
    // does not depend on the exact limit.
    EXPECT_GT(timer.expiry(), now + std::chrono::hours(24 * 365 * 100)) << delay;
  }
  expire_after_delay(timer, 500);
  // now was taken before the timer was set, so the expiry cannot be less than 500 ms after it. The
  // upper bound shows that an ordinary delay is not stretched to the limit.
  EXPECT_GE(timer.expiry(), now + std::chrono::milliseconds(500));
  EXPECT_LT(timer.expiry(), now + std::chrono::hours(1));
}

TEST(TriggerMacro, ADevicesPressRunsOnlyTheConfiguredCommand) {
  testing::ServerFixture server;
  Recorder recorder;
  // The server path is given no operations as an argument, so the recorder has to be in the shared
  // set before the first press arrives.
  action_operations() = recorder.operations();
  const Json layout = Json::parse(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[
      {"id":"cmd","label":"Run","backgroundColor":"#000000","actionType":"command","commandValue":"make coffee"}]}]}]})");
  // Presses are compared with the saved layout, so it must be stored before the device sends
  // anything.
  ASSERT_TRUE(block_on(save_layout(*server.app(), layout)).has_value());
  auto app = server.app();
  // The test itself connects the event to the handler; the lambda holds its own shared pointer to
  // the app.
  app->listen("trigger-macro",
              [app](const std::string& payload) { handle_trigger_macro(app, payload); });

  testing::WsTestClient device(server.port());
  // Three presses with the same id: another command, no action type at all, and the saved command.
  // Only the last may run, and sending it last means that the refused ones went out before the
  // call the test waits for.
  device.send(
      R"({"type":"press","payload":{"id":"cmd","label":"Run","backgroundColor":"#000000","actionType":"command","commandValue":"make tea"}})");
  device.send(
      R"({"type":"press","payload":{"id":"cmd","label":"Run","backgroundColor":"#000000"}})");
  device.send(
      R"({"type":"press","payload":{"id":"cmd","label":"Run","backgroundColor":"#000000","actionType":"command","commandValue":"make coffee"}})");
  device.sync();
  // The lock is taken anew for each look and released in between, so the handler can note its call
  // while the test waits.
  EXPECT_TRUE(testing::eventually([&] {
    std::lock_guard guard(recorder.lock);
    return !recorder.calls.empty();
  }));
  // The expected call is usually there by now. The pause gives a press that should have been
  // dropped time to appear, and the comparison of the whole list would then fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::lock_guard guard(recorder.lock);
  EXPECT_EQ(recorder.calls, std::vector<std::string>{"command:make coffee"});
  // The shared operations point to the local recorder, so they must be replaced before it goes out
  // of scope.
  action_operations() = ActionOperations{};
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST(TriggerMacro, AFailingCommandsErrorOutputReachesTheDevicesAsAToast) {
  testing::ServerFixture server;
  // Here the real operations are installed, so the shell does run the command: it writes one line
  // to its error output and ends with status 3.
  install_action_operations();
  const Json layout = Json::parse(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[
      {"id":"bad","label":"Bad","backgroundColor":"#000000","actionType":"command",
       "commandValue":"echo 'disk on fire' >&2; exit 3"}]}]}]})");
  ASSERT_TRUE(block_on(save_layout(*server.app(), layout)).has_value());
  auto app = server.app();
  app->listen("trigger-macro",
              [app](const std::string& payload) { handle_trigger_macro(app, payload); });

  testing::WsTestClient device(server.port());
  ::testing::internal::CaptureStderr();
  // The command repeats the saved text character for character; otherwise the press would be
  // dropped and no toast would come.
  device.send(R"({"type":"press","payload":{"id":"bad","label":"Bad","backgroundColor":"#000000",
      "actionType":"command","commandValue":"echo 'disk on fire' >&2; exit 3"}})");
  // Waiting for the toast first gives the failing run time to write its message while stderr is
  // still captured.
  auto toast = device.read_type("toast");
  // Capturing ends before the toast is checked, so stderr is restored even when the assertion
  // below leaves the test.
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(toast.has_value());
  const Json payload = Json::parse(*toast)["payload"];
  EXPECT_EQ(payload["buttonId"], "bad");
  EXPECT_EQ(payload["kind"], "error");
  // Only part of the text is checked: the command's own output must be in the error, whatever
  // wording surrounds it.
  EXPECT_NE(payload["error"].get<std::string>().find("disk on fire"), std::string::npos) << payload;
  EXPECT_NE(stderr_text.find("Action failed (command): "), std::string::npos) << stderr_text;
  // The set is shared by the whole process, so the real operations are taken out again for the
  // tests that follow.
  action_operations() = ActionOperations{};
}

}  // namespace
}  // namespace ostrel
