// Presses that a device sends over a real WebSocket session, run by the real action
// operations with stand-in system programs on PATH.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "actions/button_runner.hpp"
#include "actions/read_command.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "shell/services.hpp"
#include "support/fake_programs.hpp"
#include "support/server_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

using testing::WsTestClient;

// A file that cannot be opened gives an empty string, not an error, so the tests can poll a path
// before anything has written it.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Counts newline characters, so a last line still being written does not count: "42" gives 0 and
// "42\n" gives 1. A missing file gives 0. Waiting for a count therefore also waits until the line
// is complete.
std::size_t line_count(const std::filesystem::path& path) {
  const std::string text = read_text(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A server whose presses run the program's own operations, except key synthesis and the
// volume, which are recorded: there is no display or sound server here.
class DevicePresses : public ::testing::Test {
 protected:
  DevicePresses() {
    for (const char* program : {"systemctl", "loginctl", "xset", "xdg-open", "gst-play-1.0"})
      fakes.add(program);
    // The path is kept because the app button must name this program both in the saved layout and
    // in the press.
    tool = fakes.add("tool");
    marks = server.config().config_dir().parent_path() / "marks";
    std::filesystem::create_directories(marks);
    sound = marks / "ding.wav";
    std::ofstream(sound) << "RIFF";

    install_action_operations();
    ActionOperations& ops = action_operations();
    // The prefix keeps the kinds of action apart in the one shared list: a shortcut "Ctrl+C" is
    // recorded as "shortcut:Ctrl+C".
    ops.run_shortcut = [this](AppHandle&, const std::string& v) { return note("shortcut:" + v); };
    ops.press_media_key = [this](AppHandle&, const std::string& v) { return note("media:" + v); };
    ops.type_text = [this](AppHandle&, const std::string& v) { return note("text:" + v); };
    // This operation returns a plain Status, not a Task, so it takes the lock itself where the
    // others go through note(). std::to_string writes six decimals, so a level of 0.4 becomes
    // "volume:0.400000".
    ops.set_system_volume = [this](float level) {
      std::lock_guard guard(lock);
      keys.push_back("volume:" + std::to_string(level));
      return Status();
    };
    // A coroutine that finishes at once, so a volume press has something to await but sends
    // nothing out.
    ops.broadcast_master_volume = [](float) -> Task<void> { co_return; };

    // The listener keeps its own copy of app and does not capture the fixture, so it does not
    // depend on the fixture's address.
    auto app = server.app();
    app->listen("trigger-macro",
                [app](const std::string& payload) { handle_trigger_macro(app, payload); });
  }
  // The operations table outlives one test, and the lambdas in it hold this fixture's address. The
  // destructor body runs before the members are destroyed, so the table is emptied while lock and
  // keys still exist.
  ~DevicePresses() override { action_operations() = ActionOperations{}; }

  // The text is taken by value so that it lives in the coroutine's own frame: the callers pass a
  // temporary, and a reference to it could dangle once the lambda has returned the task. Nothing
  // is awaited while the lock is held.
  Task<Status> note(std::string call) {
    std::lock_guard guard(lock);
    keys.push_back(std::move(call));
    co_return Status();
  }
  // Returns a copy made under the lock, so a test can poll and compare it while presses are still
  // adding entries.
  std::vector<std::string> noted() {
    std::lock_guard guard(lock);
    return keys;
  }

  // Takes the button objects as comma-separated JSON text and wraps them in one page of one board.
  // The layout is passed whole each time, so a test that saves twice must repeat the buttons it
  // wants to keep. ASSERT_TRUE needs a function that returns void.
  void save(const std::string& buttons) {
    const Json layout =
        Json::parse(R"({"boards":[{"id":"b1","pages":[{"id":"p","buttons":[)" + buttons + "]}]}]}");
    ASSERT_TRUE(block_on(save_layout(*server.app(), layout)).has_value());
  }
  // Both arguments are pasted in unescaped. The fields must be at least one JSON member without a
  // trailing comma, because a comma already stands before them. An id may carry a JSON escape,
  // such as a backslash followed by n, which the reader turns into a newline.
  static std::string press(const std::string& id, const std::string& fields) {
    return R"({"type":"press","payload":{"id":")" + id +
           R"(","label":"L","backgroundColor":"#000000",)" + fields + "}}";
  }
  std::string mark(const std::string& name) const { return (marks / name).string(); }

  testing::ServerFixture server;
  testing::FakePrograms fakes;
  std::filesystem::path tool;
  std::filesystem::path marks;
  std::filesystem::path sound;
  // Guards keys, which note(), noted() and the volume operation reach while presses run.
  std::mutex lock;
  // The recorded calls in the order they were made, so a macro's steps can be checked for
  // sequence.
  std::vector<std::string> keys;
};

// Standard error into a file while the object lives: what the companion logs.
class StderrToFile {
 public:
  // The members are initialised in declaration order, so the old standard error is duplicated
  // before the body replaces descriptor 2. The redirect works on the descriptor itself and so
  // catches whatever the process writes there, by whichever stream.
  explicit StderrToFile(const std::filesystem::path& path)
      : path_(path), saved_(::dup(STDERR_FILENO)) {
    // The close-on-exec flag stays with this descriptor: dup2 does not copy it, so descriptor 2 is
    // still inherited by started programs. The extra descriptor can then be closed, because
    // descriptor 2 keeps the file open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // A copy would restore standard error and close the saved descriptor a second time.
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  // The lines logged so far that contain `text`.
  std::vector<std::string> lines_with(const std::string& text) const {
    // The file is read afresh on each call, so the result grows as the log does and the method can
    // be polled.
    std::istringstream all(read_text(path_));
    std::vector<std::string> found;
    for (std::string line; std::getline(all, line);) {
      if (line.find(text) != std::string::npos)
        found.push_back(line);
    }
    return found;
  }

 private:
  std::filesystem::path path_;
  int saved_;
};

// What a device is told, or the log says, when its press or sound is dropped: whether the
// press cannot be read, no saved button has the id or the press differs from the saved
// button. Each case comes from a device of its own, as the log keeps one line a minute per
// device.
TEST_F(DevicePresses, DroppedPressesAndRefusedSoundsSayWhy) {
  save(R"({"id":"keys","actionType":"shortcut","shortcutValue":"Ctrl+C"},
          {"id":"snd","actionType":"sound"})");
  const StderrToFile log(marks / "stderr.log");
  const auto upload = [](const std::string& id) {
    return R"({"type":"sound_upload","payload":{"buttonId":")" + id +
           R"(","name":"x.wav","data":"UklGRg=="}})";
  };
  // The toast is compared as text, so the order of the members and the lack of spaces here are
  // part of what the test expects.
  const auto toast = [](const std::string& id, const std::string& error) {
    return R"({"type":"toast","payload":{"buttonId":")" + id + R"(","error":")" + error +
           R"(","kind":"error"}})";
  };
  // Each case fills exactly one of logged and told; an empty told sends the loop to the log check.
  struct Case {
    std::string message;
    std::string logged;  // the line's text up to the device, or empty
    std::string told;    // the toast, or empty
  };
  // In "two\\nlines" the C++ literal yields a backslash and an n, which JSON reads as a newline.
  // The log must show it as a question mark, so that an id cannot split a log line in two. A press
  // with no payload at all is reported as null.
  const std::vector<Case> cases = {
      {press("ghost", R"("actionType":"shortcut","shortcutValue":"Ctrl+C")"),
       "press of a button that is not saved: ghost", ""},
      {press("two\\nlines", R"("actionType":"shortcut","shortcutValue":"Ctrl+C")"),
       "press of a button that is not saved: two?lines", ""},
      {press("keys", R"("actionType":"shortcut","shortcutValue":"Alt+F4")"),
       "press that differs from the saved button: keys", ""},
      {press("keys", R"("actionType":"command","commandValue":"reboot")"),
       "press that differs from the saved button: keys", ""},
      {R"({"type":"press","payload":{"id":"keys","shortcutValue":"Ctrl+C"}})",
       "press that cannot be read: missing field `actionType`", ""},
      {R"({"type":"press","payload":{"id":7,"actionType":"shortcut"}})",
       "press that cannot be read: invalid type: integer `7`, expected a string", ""},
      {R"({"type":"press","payload":"keys"})",
       R"(press that cannot be read: invalid type: string "keys", expected struct ButtonConfig)",
       ""},
      {R"({"type":"press"})",
       "press that cannot be read: invalid type: null, expected struct ButtonConfig", ""},
      {upload("ghost"), "", toast("ghost", "native.soundButtonNotSaved|")},
      {upload("keys"), "", toast("keys", "native.soundUploadNotSoundButton|")},
      {upload("!?"), "", toast("!?", "Sound upload has no button id")},
  };
  // Holding the clients by pointer keeps each one at a fixed address as the vector grows, and
  // keeps the sessions open. The first device is used again after the loop.
  std::vector<std::unique_ptr<WsTestClient>> devices;
  for (const auto& c : cases) {
    auto& device = *devices.emplace_back(std::make_unique<WsTestClient>(server.port()));
    device.send(c.message);
    if (!c.told.empty()) {
      EXPECT_EQ(device.read_type("toast"), c.told);
      continue;
    }
    // The device's own id makes this text match its line alone among those of the other devices.
    // As it closes the line, finding it also means that the message before it has been written.
    const std::string tail = " (device " + device.conn() + ")";
    ASSERT_TRUE(testing::eventually([&] { return log.lines_with(tail).size() == 1; }))
        << c.logged << "\n"
        << read_text(marks / "stderr.log");
    // Only the end is compared, which leaves whatever the logger puts in front of the message free
    // to vary.
    const std::string line = log.lines_with(tail).front();
    EXPECT_TRUE(line.ends_with(c.logged + tail)) << line;
  }

  // The first device's further drops within the minute add no line.
  WsTestClient& first = *devices.front();
  // The first press is dropped and the second is valid. Nothing has run before in this test, so
  // the first recorded call shows that the session has got past the dropped press, and the count
  // of log lines can then be checked.
  first.send(press("keys", R"("actionType":"shortcut","shortcutValue":"Alt+F4")"));
  first.send(press("keys", R"("actionType":"shortcut","shortcutValue":"Ctrl+C")"));
  ASSERT_TRUE(testing::eventually([&] { return !noted().empty(); }));
  EXPECT_EQ(log.lines_with(" (device " + first.conn() + ")").size(), 1u);
}

// Label and colour are only shown, never compared: a press that leaves them out, or sends
// another type there, runs like one that has them.
TEST_F(DevicePresses, APressRunsWhateverItsLabelAndColourAre) {
  // Each entry is a fragment pasted in front of actionType, hence the trailing commas; the empty
  // one leaves both fields out. The saved buttons have the same proper label and colour
  // throughout.
  const std::vector<std::string> shown = {
      "",
      R"("label":"Copy",)",
      R"("backgroundColor":"#000000",)",
      R"("label":5,"backgroundColor":0,)",
      R"("label":null,"backgroundColor":{"r":1},)",
      R"("label":["Copy"],"backgroundColor":true,)",
  };
  std::string buttons;
  std::vector<std::string> expected;
  // Each button gets a shortcut of its own, so the record shows which press failed to run: index 0
  // is button k0 with "Ctrl+F1", index 5 is k5 with "Ctrl+F6".
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const std::string keys = "Ctrl+F" + std::to_string(i + 1);
    buttons += (i ? "," : "") + std::string(R"({"id":"k)") + std::to_string(i) +
               R"(","label":"Copy","backgroundColor":"#000000","actionType":"shortcut",)" +
               R"("shortcutValue":")" + keys + R"("})";
    expected.push_back("shortcut:" + keys);
  }
  save(buttons);
  WsTestClient device(server.port());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    // Built by hand, since press() would add a label and a colour to each message.
    device.send(R"({"type":"press","payload":{"id":"k)" + std::to_string(i) + R"(",)" + shown[i] +
                R"("actionType":"shortcut","shortcutValue":"Ctrl+F)" + std::to_string(i + 1) +
                R"("}})");
  }
  ASSERT_TRUE(testing::eventually([&] { return noted().size() == expected.size(); }))
      << noted().size() << " of " << expected.size() << " presses ran";
  std::vector<std::string> calls = noted();
  // Separate presses may finish in any order, so both lists are sorted before they are compared.
  std::sort(calls.begin(), calls.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(calls, expected);
}

// The longest macro the page's editor builds (500 steps), each step as full as the editor
// writes one, on a button with every other field it may hold: a device's press of it is read
// and run, and its session goes on.
TEST_F(DevicePresses, AMacroAtTheEditorsBoundIsRun) {
  constexpr std::size_t kEditorsStepBound = 500;
  // One full action object serves as the hold action, as the toggle's off action and as the base
  // of each step.
  const Json nested = {{"actionType", "text"},        {"shortcutValue", "Ctrl+Shift+Alt+T"},
                       {"mediaAction", "play_pause"}, {"appPath", "/usr/bin/app"},
                       {"commandValue", "echo hi"},   {"linkUrl", "https://example.org/"},
                       {"boardId", "board_1"},        {"textValue", "hello"},
                       {"pageId", "page_1"}};
  Json button = Json::parse(R"({"id":"long","label":"Long","backgroundColor":"#000000",
      "actionType":"shortcut","buttonKind":"toggle","emoji":"x","icon":"lucide:play",
      "shortcutValue":"C","mediaAction":"mute","appPath":"/a","commandValue":"c",
      "linkUrl":"https://example.org/","boardId":"b","textValue":"t","pageId":"p",
      "iconSizing":"cover","cornerRadius":8,"bgOpacity":0.8,"iconColor":"#ffffff",
      "textColor":"#ffffff","bgImage":"data:image/png;base64,AA==","contentScale":1,
      "hideLabel":true,"note":"n","x":0,"y":0,"w":3,"h":3,
      "customConfig":{"display":"gauge","readCommand":"r","writeCommand":"w","onCommand":"on",
        "offCommand":"off","intervalMs":2000,"min":0,"max":100,"step":1,"unit":"%"},
      "sliderConfig":{"min":0,"max":100,"step":1,"initial":5},
      "monitorConfig":{"metricType":"cpu_percent","intervalMs":5000},
      "counterConfig":{"start":0,"step":1,"runAction":true},
      "timerConfig":{"mode":"countdown","seconds":300,"runAction":true}})");
  button["holdAction"] = nested;
  button["toggleConfig"] = {
      {"onLabel", "On"}, {"onIcon", "lucide:sun"}, {"onColor", "#16a34a"}, {"offAction", nested}};
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kEditorsStepBound; ++i) {
    Json step = nested;
    step["actionType"] = "shortcut";
    // The function key repeats every 12 steps, but the index at the end keeps each text unique:
    // step 0 is "Ctrl+F1+0" and step 499 is "Ctrl+F8+499". A lost, doubled or swapped step
    // therefore shows. The text is recorded, not synthesised as keys.
    step["shortcutValue"] = "Ctrl+F" + std::to_string(i % 12 + 1) + "+" + std::to_string(i);
    step["delayMs"] = 0;
    // Must be read before the next line moves the step away.
    expected.push_back("shortcut:" + step["shortcutValue"].get<std::string>());
    button["steps"].push_back(std::move(step));
  }
  // The same object is saved and sent, so the press matches the saved button in each field.
  save(to_compact_json(button));

  WsTestClient device(server.port());
  device.send(to_compact_json(Json{{"type", "press"}, {"payload", button}}));
  ASSERT_TRUE(testing::eventually([&] { return noted().size() == expected.size(); }))
      << noted().size() << " of " << expected.size() << " steps ran";
  // Compared unsorted, unlike the calls of separate presses: the steps of one macro must run in
  // their order.
  EXPECT_EQ(noted(), expected);
  // The reply shows that the session outlived the large message.
  device.send(R"({"type":"ping"})");
  EXPECT_TRUE(device.read_type("pong")) << "the session ended";
}

// A hostile device tries every action type under absent ids, under present ids with other
// values, and under the configured values; only the configured ones run.
TEST_F(DevicePresses, OnlyWhatTheSavedButtonConfiguresRuns) {
  const std::string tool_path = tool.string();
  const std::string sound_path = sound.string();
  // One button for each kind of action tried below. The two sliders hold {value} where the
  // device's number goes, and the button "end" exists to mark the end of the run.
  save(R"({"id":"sys","actionType":"system","mediaAction":"lock"},
          {"id":"keys","actionType":"shortcut","shortcutValue":"Ctrl+C"},
          {"id":"say","actionType":"text","textValue":"hello"},
          {"id":"play","actionType":"media","mediaAction":"play_pause"},
          {"id":"vol","buttonKind":"slider","actionType":"media","mediaAction":"set_volume",
           "commandValue":"{value}"},
          {"id":"cmd","actionType":"command","commandValue":"echo ran >> )" +
       mark("cmd") + R"("},
          {"id":"dim","buttonKind":"slider","actionType":"command",
           "commandValue":"echo {value} >> )" +
       mark("dim") + R"("},
          {"id":"app","actionType":"app","appPath":")" +
       tool_path + R"("},
          {"id":"web","actionType":"link","linkUrl":"https://example.org/"},
          {"id":"snd","actionType":"sound","appPath":")" +
       sound_path + R"("},
          {"id":"end","actionType":"command","commandValue":"echo end >> )" +
       mark("end") + R"("})");

  WsTestClient device(server.port());
  // These vary what is wrong: an absent id, another action type, another value, extra text in a
  // slider's number, or added steps. The app press under "ghost" carries a path that is saved, but
  // under another id. The last one repeats the saved command as its first step, so running it
  // would add a second line to the cmd mark.
  const std::vector<std::string> forged = {
      press("ghost", R"("actionType":"system","mediaAction":"shutdown")"),
      press("sys", R"("actionType":"system","mediaAction":"restart")"),
      press("keys", R"("actionType":"system","mediaAction":"sleep")"),
      press("ghost", R"("actionType":"shortcut","shortcutValue":"Ctrl+Alt+T")"),
      press("keys", R"("actionType":"shortcut","shortcutValue":"Alt+F4")"),
      press("ghost", R"("actionType":"text","textValue":"rm -rf ~\n")"),
      press("say", R"("actionType":"text","textValue":"reboot\n")"),
      press("play", R"("actionType":"media","mediaAction":"next")"),
      press("play", R"("actionType":"media","mediaAction":"set_volume","commandValue":"100")"),
      press("ghost", R"("actionType":"command","commandValue":"echo x >> )" + mark("evil") + "\""),
      press("cmd", R"("actionType":"command","commandValue":"echo x >> )" + mark("evil") + "\""),
      press("dim",
            R"("actionType":"command","commandValue":"echo 5; echo x >> )" + mark("evil") + "\""),
      press("app", R"("actionType":"app","appPath":"/bin/sh")"),
      press("ghost", R"("actionType":"app","appPath":")" + tool_path + "\""),
      press("web", R"("actionType":"link","linkUrl":"https://evil.example/")"),
      press("snd", R"("actionType":"sound","appPath":"/etc/passwd.wav")"),
      press("cmd",
            R"("actionType":"page","steps":[{"actionType":"command","commandValue":"echo ran >> )" +
                mark("cmd") + R"("},{"actionType":"system","mediaAction":"shutdown"}])"),
  };
  // The sliders send a number in place of {value}: 40 for the volume, recorded as 0.400000, and 42
  // for the command, which writes "42" to the dim mark.
  const std::vector<std::string> configured = {
      press("sys", R"("actionType":"system","mediaAction":"lock")"),
      press("keys", R"("actionType":"shortcut","shortcutValue":"Ctrl+C")"),
      press("say", R"("actionType":"text","textValue":"hello")"),
      press("play", R"("actionType":"media","mediaAction":"play_pause")"),
      press("vol", R"("actionType":"media","mediaAction":"set_volume","commandValue":"40")"),
      press("cmd", R"("actionType":"command","commandValue":"echo ran >> )" + mark("cmd") + "\""),
      press("dim", R"("actionType":"command","commandValue":"echo 42 >> )" + mark("dim") + "\""),
      press("app", R"("actionType":"app","appPath":")" + tool_path + "\""),
      press("web", R"("actionType":"link","linkUrl":"https://example.org/")"),
      press("snd", R"("actionType":"sound","appPath":")" + sound_path + "\""),
  };
  // The presses to be refused go first, so the session has already read them by the time it
  // reaches the configured ones.
  for (const auto& message : forged)
    device.send(message);
  for (const auto& message : configured)
    device.send(message);
  device.send(
      press("end", R"("actionType":"command","commandValue":"echo end >> )" + mark("end") + "\""));

  // Everything configured has run, and the last press has ended.
  EXPECT_EQ(fakes.wait_for_calls("loginctl"), std::vector<testing::Call>{{"lock-session"}});
  EXPECT_EQ(fakes.wait_for_calls("tool").size(), 1u);
  EXPECT_EQ(fakes.wait_for_calls("xdg-open"), std::vector<testing::Call>{{"https://example.org/"}});
  EXPECT_EQ(fakes.wait_for_calls("gst-play-1.0").size(), 1u);
  // Four presses end in the recorded list: keys, say, play and vol. The marks must hold exactly
  // one line each, so a second run of any of these commands would fail the wait.
  EXPECT_TRUE(testing::eventually([&] {
    return line_count(mark("cmd")) == 1 && line_count(mark("dim")) == 1 &&
           line_count(mark("end")) == 1 && noted().size() == 4;
  }));
  EXPECT_EQ(read_text(mark("dim")), "42\n");
  std::vector<std::string> calls = noted();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"media:play_pause", "shortcut:Ctrl+C", "text:hello",
                                             "volume:0.400000"}));
  // Nothing forged ran.
  EXPECT_TRUE(fakes.calls("systemctl").empty());
  // Three of the presses above, under ghost, cmd and dim, would create this file if their command
  // ran.
  EXPECT_FALSE(std::filesystem::exists(mark("evil")));
  // Counted again after the last press has ended, as a second call could have come after the
  // earlier waits returned.
  EXPECT_EQ(fakes.calls("tool").size(), 1u);
  EXPECT_EQ(fakes.calls("xdg-open").size(), 1u);
  EXPECT_EQ(fakes.calls("gst-play-1.0").size(), 1u);
}

// The process's open descriptors and what each refers to.
std::map<std::string, std::string> open_descriptors(pid_t pid) {
  std::map<std::string, std::string> held;
  // With the error code, a process that has gone gives an empty map and no exception.
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // The key is the descriptor number as text. A descriptor closed between the listing and this
    // read leaves an empty target.
    held[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), ec);
  }
  return held;
}

// True while the process waits in its sleep call: its start-up is over.
bool sits_in_its_sleep(pid_t pid) {
  // Linux starts this file with the number of the system call in which the process is blocked. A
  // running process has a word there instead, and a process that has gone gives empty text; in
  // both cases reading a number fails.
  std::istringstream call(read_text("/proc/" + std::to_string(pid) + "/syscall"));
  long number = -1;
  if (!(call >> number))
    return false;  // running, or gone
#ifdef SYS_nanosleep
  // Sleep may use either call depending on the C library, and some architectures do not define
  // this one, hence the check around it.
  if (number == SYS_nanosleep)
    return true;
#endif
  return number == SYS_clock_nanosleep;
}

// What a button starts holds only its standard streams: not the device port's socket, not
// the companion's files, so the companion can start again while it runs.
TEST_F(DevicePresses, AButtonsChildHoldsOnlyItsStandardStreams) {
  // The shell writes the background job's process id, given by $!, and ends, while the sleep stays
  // behind as the process to inspect. Its 300 seconds far exceed the test, which kills it at the
  // end.
  const std::string command = "/bin/sleep 300 & echo $! > " + mark("pid");
  save(R"({"id":"bg","actionType":"command","commandValue":")" + command + R"("})");
  WsTestClient device(server.port());
  device.send(press("bg", R"("actionType":"command","commandValue":")" + command + "\""));
  // The count needs the closing newline, so the number is complete before it is parsed.
  ASSERT_TRUE(testing::eventually([&] { return line_count(mark("pid")) == 1; }));
  const pid_t pid = std::stoi(read_text(mark("pid")));
  // Before it sleeps, the shell's forked child holds what it opens to set up a background job
  // (its /dev/null) and `sleep`'s loader the libraries it maps: look once it sleeps.
  ASSERT_TRUE(testing::eventually([&] { return sits_in_its_sleep(pid); }));
  // The numbers are compared, while the targets go into the failure message to show what an extra
  // descriptor refers to.
  const auto held = open_descriptors(pid);
  std::set<std::string> numbers;
  std::string listing;
  for (const auto& [number, target] : held) {
    numbers.insert(number);
    listing += number + " -> " + target + "\n";
  }
  // The sets must be equal, so a closed standard stream fails the test just as an extra descriptor
  // does.
  EXPECT_EQ(numbers, (std::set<std::string>{"0", "1", "2"})) << listing;
  ::kill(pid, SIGKILL);
}

// Forty long commands at once hold no thread: a layout save, a sound upload and a custom read
// all finish while every one of them still runs.
TEST_F(DevicePresses, LongCommandsHoldUpNothingElse) {
  // Each shell adds its own process id to one file when it starts and to another after 20 seconds,
  // so the line counts tell how many have begun and whether any has finished.
  const std::string command =
      "echo $$ >> " + mark("started") + "; /bin/sleep 20; echo $$ >> " + mark("ended");
  save(R"({"id":"slow","actionType":"command","commandValue":")" + command + R"("},
          {"id":"snd","actionType":"sound"})");
  WsTestClient device(server.port());
  constexpr std::size_t kPresses = 40;
  for (std::size_t i = 0; i < kPresses; ++i)
    device.send(press("slow", R"("actionType":"command","commandValue":")" + command + "\""));
  // The wait may take up to 60 seconds, but the tighter limit is the sleep: from the first
  // command's start, the rest of the test has about 20 seconds before a line appears in the ended
  // mark.
  ASSERT_TRUE(testing::eventually([&] { return line_count(mark("started")) == kPresses; },
                                  std::chrono::seconds(60)))
      << line_count(mark("started")) << " of " << kPresses << " commands started";

  // Repeats the two earlier buttons unchanged, because the layout is saved whole, and adds a third
  // so that there is something new to store.
  save(R"({"id":"slow","actionType":"command","commandValue":")" + command + R"("},
          {"id":"snd","actionType":"sound"},{"id":"new","actionType":"page"})");
  // Sent over the same session as the forty presses, so it also shows that the session still takes
  // messages.
  device.send(
      R"({"type":"sound_upload","payload":{"buttonId":"snd","name":"x.wav","data":"UklGRg=="}})");
  // The event is the sign that the upload has been carried through, not merely received.
  ASSERT_TRUE(
      testing::eventually([&] { return !server.app()->events_named("sound-imported").empty(); },
                          std::chrono::seconds(60)));
  EXPECT_EQ(block_on(run_read_command("echo 17")), "17\n");

  // One finished command would be enough to create this file, so its absence shows that the save,
  // the upload and the read were done while the forty were still running.
  EXPECT_FALSE(std::filesystem::exists(mark("ended")))
      << "the other work waited for a long command to end";
}

}  // namespace
}  // namespace ostrel
