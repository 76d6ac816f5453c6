// Key synthesis against a real X server: a private Xvfb with XTEST, and a plain X client
// window that receives the synthesized events like any application would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "actions/key_synthesis.hpp"
#include "actions/main_thread.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"
#include "platform/linux/scratch_keymap.hpp"
#include "platform/linux/x11_handles.hpp"
#include "platform/linux/x_key_symbols.hpp"
#include "platform/linux/xlib.hpp"
#include "support/child_process.hpp"
#include "support/key_recorder.hpp"
#include "support/recording_app.hpp"
#include "support/server_fixture.hpp"
#include "support/xvfb_server.hpp"

namespace ostrel {
namespace {

using testing::KeyRecorder;
using testing::ReceivedKey;

class XKeySynthesis : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<testing::XvfbServer>();
    display_env_ = std::make_unique<testing::ScopedDisplayEnv>(server_->display().c_str());
  }
  static void TearDownTestSuite() {
    x11::ScratchKeymap::instance().restore_now();
    display_env_.reset();
    server_.reset();
  }

  void SetUp() override {
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    recorder_ = std::make_unique<KeyRecorder>(server_->display());
    ASSERT_TRUE(recorder_->ready());
  }

  static std::string display() { return server_->display(); }

  // A second connection of the test's own, for changing the server's keymap.
  static x11::DisplayHandle open_display() {
    return x11::DisplayHandle(XOpenDisplay(display().c_str()));
  }

  std::unique_ptr<KeyRecorder> recorder_;

 private:
  static inline std::unique_ptr<testing::XvfbServer> server_;
  static inline std::unique_ptr<testing::ScopedDisplayEnv> display_env_;
};

std::u32string typed_text(const std::vector<ReceivedKey>& keys) {
  std::u32string text;
  for (const auto& key : keys) {
    if (key.press)
      text.push_back(x11::keysym_character(key.typed_keysym));
  }
  return text;
}

// The road of a button action: the shortcut runs on the main thread while the caller awaits it.
TEST_F(XKeySynthesis, ShortcutsArriveWithModifiersFirstAndReleasedInReverse) {
  struct Case {
    const char* shortcut;
    const char* received;
  };
  const Case cases[] = {
      {"Ctrl+Shift+S", "+Control_L[] +Shift_L[C] +s[SC] -s[SC] -Shift_L[SC] -Control_L[C]"},
      {" cmd + SPACE ", "+Super_L[] +space[4] -space[4] -Super_L[4]"},
      {"A+Ctrl", "+Control_L[] +a[C] -a[C] -Control_L[C]"},
      {"Ctrl+A+B", "+Control_L[] +a[C] +b[C] -b[C] -a[C] -Control_L[C]"},
      {"alt+f4", "+Alt_L[] +F4[1] -F4[1] -Alt_L[1]"},
      {"Shift+PgDn", "+Shift_L[] +Next[S] -Next[S] -Shift_L[S]"},
      {"win+ArrowLeft", "+Super_L[] +Left[4] -Left[4] -Super_L[4]"},
      {"Escape", "+Escape[] -Escape[]"},
  };
  auto app = std::make_shared<testing::RecordingApp>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shortcut);
    const std::string shortcut = c.shortcut;
    bool on_main_thread = false;
    auto job = [&] {
      on_main_thread = app->on_main_thread();
      return run_shortcut(shortcut);
    };
    const Status status = block_on(call_on_main_thread(*app, job));
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(on_main_thread);
    EXPECT_EQ(testing::describe(recorder_->take()), c.received);
  }
}

// Each character of the table is pressed at its ANSI position; a US layout types it there.
TEST_F(XKeySynthesis, CharacterTableKeysArriveAtTheirPositions) {
  const std::string characters = "abcdefghijklmnopqrstuvwxyz0123456789',-./;=[\\]`";
  for (char c : characters) {
    const Status status = run_shortcut(std::string(1, c));
    ASSERT_TRUE(status) << c << ": " << status.error();
  }
  const auto keys = recorder_->take();
  ASSERT_EQ(keys.size(), 2 * characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    SCOPED_TRACE(std::string(1, characters[i]));
    EXPECT_TRUE(keys[2 * i].press);
    EXPECT_FALSE(keys[2 * i + 1].press);
    EXPECT_EQ(x11::keysym_character(keys[2 * i].base_keysym), static_cast<char32_t>(characters[i]));
  }
}

// Table characters name key positions, as on the keyboard itself: under a German layout the
// position of the US "z" types "y". Other characters are found wherever the layout has them.
TEST_F(XKeySynthesis, UnderAnotherLayoutPositionsStayAndCharactersAreFound) {
  x11::ScratchKeymap::instance().restore_now();
  const std::string set_layout = "setxkbmap -display " + display() + " ";
  ASSERT_EQ(std::system((set_layout + "de").c_str()), 0);
  const Status z = run_shortcut("Ctrl+Z");
  const Status umlaut = run_shortcut("Ctrl+ä");
  const auto keys = recorder_->take();
  ASSERT_EQ(std::system((set_layout + "us").c_str()), 0);

  ASSERT_TRUE(z);
  ASSERT_TRUE(umlaut);
  EXPECT_EQ(testing::describe(keys),
            "+Control_L[] +y[C] -y[C] -Control_L[C] +Control_L[] +adiaeresis[C] "
            "-adiaeresis[C] -Control_L[C]");
  EXPECT_TRUE(x11::ScratchKeymap::instance().bound_keycodes().empty())
      << "a character of the layout needs no spare keycode";
}

// Characters the layout lacks go through a spare keycode, which is given back after a while.
TEST_F(XKeySynthesis, CharacterMissingFromTheLayoutArrivesOnASpareKeycode) {
  ASSERT_TRUE(run_shortcut("Ctrl+é"));
  ASSERT_TRUE(run_shortcut("Shift+ж"));
  const auto keys = recorder_->take();
  EXPECT_EQ(testing::describe(keys),
            "+Control_L[] +eacute[C] -eacute[C] -Control_L[C] "
            "+Shift_L[] +Cyrillic_zhe[S] -Cyrillic_zhe[S] -Shift_L[S]");
  ASSERT_EQ(keys.size(), 8U);
  // Shift does not turn the bound character into another one.
  EXPECT_EQ(keys[5].typed_keysym, static_cast<unsigned long>(XK_Cyrillic_zhe));

  const unsigned spare = keys[1].keycode;
  EXPECT_TRUE(testing::eventually([&] { return recorder_->keymap_keysym(spare) == NoSymbol; },
                                  std::chrono::seconds(10)))
      << "the spare keycode was never given back";
}

// A keymap reloaded by someone else (a layout switch) takes the keycode back: it is neither
// used nor undone by us any more.
TEST_F(XKeySynthesis, SpareKeycodeTakenOverBySomeoneElseIsLeftAlone) {
  ASSERT_TRUE(run_shortcut("ü"));
  const auto first = recorder_->take();
  ASSERT_EQ(first.size(), 2U);
  const unsigned spare = first[0].keycode;

  const auto own = open_display();
  ASSERT_TRUE(own);
  KeySym theirs = XK_F34;
  XChangeKeyboardMapping(own.get(), static_cast<int>(spare), 1, &theirs, 1);
  XSync(own.get(), False);

  ASSERT_TRUE(run_shortcut("ü"));
  const auto second = recorder_->take();
  EXPECT_EQ(testing::describe(second), "+udiaeresis[] -udiaeresis[]");
  ASSERT_EQ(second.size(), 2U);
  EXPECT_NE(second[0].keycode, spare);

  x11::ScratchKeymap::instance().restore_now();
  EXPECT_EQ(recorder_->keymap_keysym(spare), static_cast<unsigned long>(XK_F34));
  EXPECT_EQ(recorder_->keymap_keysym(second[0].keycode), static_cast<unsigned long>(NoSymbol));
  KeySym none = NoSymbol;
  XChangeKeyboardMapping(own.get(), static_cast<int>(spare), 1, &none, 1);
  XSync(own.get(), False);
}

TEST_F(XKeySynthesis, TypedTextArrivesAsWrittenWhateverTheLayout) {
  struct Case {
    const char* text;
    const char32_t* typed;
  };
  const Case cases[] = {
      {"Tiếng Việt ơi", U"Tiếng Việt ơi"},
      {"ĐƯỜNG phố 😀!", U"ĐƯỜNG phố 😀!"},
      {"one\r\ntwo\tthree\n", U"one\rtwo\tthree\r"},  // line breaks are Return, tab is Tab
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Status status = type_text(c.text);
    ASSERT_TRUE(status) << status.error();
    const auto keys = recorder_->take();
    EXPECT_EQ(to_utf8(typed_text(keys)), to_utf8(c.typed));
    for (std::size_t i = 0; i + 1 < keys.size(); i += 2) {
      EXPECT_TRUE(keys[i].press && !keys[i + 1].press && keys[i].keycode == keys[i + 1].keycode)
          << "every character is one press and its release";
      EXPECT_EQ(keys[i].state, 0U) << "no modifier is added to type a character";
    }
  }
}

// Every Vietnamese letter, both cases, and more of them than there are spare keycodes, so
// bindings are reused while the receiver still has keys to read.
std::u32string mixed_text(std::size_t length) {
  const std::u32string letters =
      U"aàáảãạăằắẳẵặâầấẩẫậbcdđeèéẻẽẹêềếểễệghiìíỉĩịklmnoòóỏõọôồốổỗộơờớởỡợpqrstuùúủũụư"
      U"ừứửữựvxyỳýỷỹỵ";
  std::u32string upper =
      U"AÀÁẢÃẠĂẰẮẲẴẶÂẦẤẨẪẬBCDĐEÈÉẺẼẸÊỀẾỂỄỆGHIÌÍỈĨỊKLMNOÒÓỎÕỌÔỒỐỔỖỘƠỜỚỞỠỢPQRSTUÙÚỦŨỤƯ"
      U"ỪỨỬỮỰVXYỲÝỶỸỴ";
  std::u32string text = U"Tiếng Việt có nhiều dấu: " + letters + U" – " + upper +
                        U". Hỏi: \"Ổn chứ?\" (Đúng, 100%!) ";
  while (text.size() < length)
    text += text;
  text.resize(length);
  return text;
}

// A GTK application that spends 20 ms on every key still gets the whole text exactly.
TEST_F(XKeySynthesis, ASlowReceiverGetsLongMixedTextExactly) {
  const std::u32string text = mixed_text(300);
  testing::ChildProcess receiver({.argv = {OSTREL_SLOW_TEXT_VIEW_BIN, "300", "20"},
                                  .environment = {{"DISPLAY", display()},
                                                  {"GTK_IM_MODULE", "gtk-im-context-simple"},
                                                  {"NO_AT_BRIDGE", "1"},
                                                  {"GDK_BACKEND", "x11"}},
                                  .keep_stdin_open = true});
  ASSERT_EQ(receiver.read_line(std::chrono::seconds(60)), "ready");
  const Status typed = type_text(to_utf8(text));
  ASSERT_TRUE(typed) << typed.error();
  const auto received = receiver.read_line(std::chrono::seconds(60));
  receiver.close_stdin();  // a text that falls short is shown as it is
  EXPECT_EQ(received.value_or(receiver.read_line().value_or("")), to_utf8(text));
}

TEST_F(XKeySynthesis, MediaKeysArriveAsTheirKeysyms) {
  const std::pair<const char*, const char*> cases[] = {
      {"play_pause", "+XF86AudioPlay[] -XF86AudioPlay[]"},
      {"volume_up", "+XF86AudioRaiseVolume[] -XF86AudioRaiseVolume[]"},
      {"volume_down", "+XF86AudioLowerVolume[] -XF86AudioLowerVolume[]"},
      {"mute", "+XF86AudioMute[] -XF86AudioMute[]"},
      {"next", "+XF86AudioNext[] -XF86AudioNext[]"},
      {"prev", "+XF86AudioPrev[] -XF86AudioPrev[]"},
  };
  for (const auto& [name, received] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(press_media_key(name));
    EXPECT_EQ(testing::describe(recorder_->take()), received);
  }
}

// A data file of the page; a discarded value when it cannot be read.
Json read_page_data(const char* path) {
  std::ifstream file(path);
  return Json::parse(file, nullptr, false);
}

// The page's quick picks off macOS are keys a Linux desktop acts on: each one the page offers
// parses and arrives as those keys. A pick added to the page without its keys here fails.
TEST_F(XKeySynthesis, EveryLinuxShortcutPickOfThePageArrivesAsItsKeys) {
  const std::map<std::string, std::string> arrivals = {
      {"Ctrl+C", "+Control_L[] +c[C] -c[C] -Control_L[C]"},
      {"Ctrl+V", "+Control_L[] +v[C] -v[C] -Control_L[C]"},
      {"Ctrl+Z", "+Control_L[] +z[C] -z[C] -Control_L[C]"},
      {"Ctrl+S", "+Control_L[] +s[C] -s[C] -Control_L[C]"},
      {"Alt+F4", "+Alt_L[] +F4[1] -F4[1] -Alt_L[1]"},
      {"Alt+Tab", "+Alt_L[] +Tab[1] -Tab[1] -Alt_L[1]"},
      {"Ctrl+Tab", "+Control_L[] +Tab[C] -Tab[C] -Control_L[C]"},
      {"Ctrl+Alt+T", "+Control_L[] +Alt_L[C] +t[C1] -t[C1] -Alt_L[C1] -Control_L[C]"},
      {"Alt+F2", "+Alt_L[] +F2[1] -F2[1] -Alt_L[1]"},
      {"Super+S", "+Super_L[] +s[4] -s[4] -Super_L[4]"},
      {"Super+D", "+Super_L[] +d[4] -d[4] -Super_L[4]"},
      {"Super+L", "+Super_L[] +l[4] -l[4] -Super_L[4]"},
      {"Print", "+Print[] -Print[]"},
      {"Alt+Print", "+Alt_L[] +Print[1] -Print[1] -Alt_L[1]"},
  };
  const Json picks = read_page_data(OSTREL_SHORTCUT_PICKS);
  ASSERT_TRUE(picks.contains("linux") && picks["linux"].is_array()) << OSTREL_SHORTCUT_PICKS;
  ASSERT_FALSE(picks["linux"].empty());
  for (const auto& pick : picks["linux"]) {
    const std::string label = pick.at(0).get<std::string>();
    const std::string value = pick.at(1).get<std::string>();
    SCOPED_TRACE(label);
    const auto expected = arrivals.find(value);
    ASSERT_NE(expected, arrivals.end()) << "no keys written here for " << value;
    const Status status = run_shortcut(value);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(testing::describe(recorder_->take()), expected->second);
    // The label names the keys it presses, as a person reads them.
    EXPECT_NE(label.find("(" + value + ")"), std::string::npos);
  }
}

// Every key the page's recorder can write a name for arrives as its X key, by the name X gives
// it: the same name unless written here. Each is pressed twice, so a lock key is left as it was.
TEST_F(XKeySynthesis, EveryKeyThePagesRecorderNamesArrivesAsItsKey) {
  const std::map<std::string, std::string> x_names = {
      {"Space", "space"},
      {"Esc", "Escape"},
      {"Enter", "Return"},
      {"Backspace", "BackSpace"},
      {"PageUp", "Prior"},
      {"PageDown", "Next"},
      {"ArrowUp", "Up"},
      {"ArrowDown", "Down"},
      {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},
      {"PrintScreen", "Print"},
      {"CapsLock", "Caps_Lock"},
      {"NumLock", "Num_Lock"},
      {"ScrollLock", "Scroll_Lock"},
      {"ContextMenu", "Menu"},
      {"AudioVolumeUp", "XF86AudioRaiseVolume"},
      {"AudioVolumeDown", "XF86AudioLowerVolume"},
      {"AudioVolumeMute", "XF86AudioMute"},
      {"MediaPlayPause", "XF86AudioPlay"},
      {"MediaPause", "XF86AudioPause"},
      {"MediaStop", "XF86AudioStop"},
      {"MediaTrackNext", "XF86AudioNext"},
      {"MediaTrackPrevious", "XF86AudioPrev"},
      {"BrowserBack", "XF86Back"},
      {"BrowserForward", "XF86Forward"},
      {"BrowserRefresh", "XF86Reload"},
      {"BrowserHome", "XF86HomePage"},
      {"BrowserSearch", "XF86Search"},
      {"BrowserFavorites", "XF86Favorites"},
  };
  const Json table = read_page_data(OSTREL_RECORDED_KEYS);
  ASSERT_TRUE(table.is_object() && table["keys"].is_object()) << OSTREL_RECORDED_KEYS;
  std::set<std::string> names;
  for (const auto& [browser_name, name] : table["keys"].items())
    names.insert(name.get<std::string>());
  ASSERT_GT(names.size(), 40u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const auto x_name = x_names.find(name);
    const std::string key = x_name == x_names.end() ? name : x_name->second;
    for (int round = 0; round < 2; ++round) {
      const Status status = run_shortcut(name);
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(testing::describe(recorder_->take()), "+" + key + "[] -" + key + "[]");
    }
  }
}

TEST_F(XKeySynthesis, ConcurrentShortcutsNeverInterleave) {
  const std::string first = "+Control_L[] +Shift_L[C] +s[SC] -s[SC] -Shift_L[SC] -Control_L[C]";
  const std::string second = "+Alt_L[] +b[1] -b[1] -Alt_L[1]";
  constexpr int kRounds = 25;
  auto play = [](const char* shortcut) {
    for (int i = 0; i < kRounds; ++i)
      EXPECT_TRUE(run_shortcut(shortcut));
  };
  std::thread a(play, "Ctrl+Shift+S");
  std::thread b(play, "Alt+B");
  a.join();
  b.join();

  const auto keys = recorder_->take();
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kRounds * (6 + 4)));
  int firsts = 0;
  int seconds = 0;
  for (std::size_t i = 0; i < keys.size();) {
    const std::size_t length = keys[i].base_keysym == XK_Control_L ? 6 : 4;
    ASSERT_LE(i + length, keys.size());
    const std::vector<ReceivedKey> block(keys.begin() + static_cast<long>(i),
                                         keys.begin() + static_cast<long>(i + length));
    const std::string seen = testing::describe(block);
    ASSERT_TRUE(seen == first || seen == second) << "interleaved at event " << i << ": " << seen;
    (length == 6 ? firsts : seconds)++;
    i += length;
  }
  EXPECT_EQ(firsts, kRounds);
  EXPECT_EQ(seconds, kRounds);
}

// The keyboard map of the test server is changed for one test and put back afterwards.
class ModifierMapChange {
 public:
  ModifierMapChange(Display* display, int modifier_index, const std::vector<KeySym>& keysyms)
      : display_(display), saved_(XGetModifierMapping(display)) {
    XModifierKeymap* map = XGetModifierMapping(display);
    for (KeySym keysym : keysyms)
      map = XDeleteModifiermapEntry(map, XKeysymToKeycode(display, keysym), modifier_index);
    XSetModifierMapping(display, map);
    XFreeModifiermap(map);
    XSync(display, False);
  }
  ~ModifierMapChange() {
    XSetModifierMapping(display_, saved_.get());
    XSync(display_, False);
  }

 private:
  Display* display_;
  x11::ModifierMapHandle saved_;
};

TEST_F(XKeySynthesis, FailedModifierPressReleasesTheModifiersBeforeIt) {
  const auto own = open_display();
  ASSERT_TRUE(own);
  const ModifierMapChange no_super(own.get(), Mod4MapIndex, {XK_Super_L, XK_Super_R});

  const Status status = run_shortcut("Ctrl+Alt+Meta+A");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Modifier press failed (Meta): the keyboard has no Super_L modifier key");
  EXPECT_EQ(testing::describe(recorder_->take()),
            "+Control_L[] +Alt_L[C] -Alt_L[C1] -Control_L[C]");
}

// Takes the spare keycodes of the test server (all but the `keep_free` highest) for the life
// of the object, the way other programs' bindings would.
class SpareKeycodesTaken {
 public:
  SpareKeycodesTaken(Display* display, std::size_t keep_free) : display_(display) {
    int min_keycode = 0;
    int max_keycode = 0;
    XDisplayKeycodes(display, &min_keycode, &max_keycode);
    const x11::ModifierMapHandle modifiers(XGetModifierMapping(display));
    const int modifier_slots = 8 * modifiers->max_keypermod;
    for (int keycode = max_keycode; keycode >= min_keycode; --keycode) {
      int per_keycode = 0;
      x11::XPtr<KeySym> row(
          XGetKeyboardMapping(display, static_cast<KeyCode>(keycode), 1, &per_keycode));
      bool spare = std::none_of(modifiers->modifiermap, modifiers->modifiermap + modifier_slots,
                                [keycode](KeyCode k) { return k == keycode; });
      for (int i = 0; i < per_keycode; ++i)
        spare = spare && row.get()[i] == NoSymbol;
      if (!spare)
        continue;
      if (keep_free > 0) {
        --keep_free;
        continue;
      }
      KeySym theirs = XK_F35;
      XChangeKeyboardMapping(display, keycode, 1, &theirs, 1);
      taken_.push_back(keycode);
    }
    XSync(display, False);
  }
  ~SpareKeycodesTaken() {
    for (int keycode : taken_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(display_, keycode, 1, &none, 1);
    }
    XSync(display_, False);
  }
  bool any() const { return !taken_.empty(); }

 private:
  Display* display_;
  std::vector<int> taken_;
};

TEST_F(XKeySynthesis, WithoutSpareKeycodesAMissingCharacterFailsAndNothingStaysDown) {
  x11::ScratchKeymap::instance().restore_now();
  const auto own = open_display();
  ASSERT_TRUE(own);
  Status status;
  {
    const SpareKeycodesTaken taken(own.get(), 0);
    ASSERT_TRUE(taken.any());
    status = run_shortcut("Ctrl+Shift+é");
  }
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Base key press failed (Unicode('é')): no spare keycode to map keysym eacute");
  EXPECT_EQ(testing::describe(recorder_->take()),
            "+Control_L[] +Shift_L[C] -Shift_L[SC] -Control_L[C]");
}

// With one spare keycode, each missing character takes over the binding used longest ago,
// but never one that is held down.
TEST_F(XKeySynthesis, WhenSpareKeycodesRunOutTheLeastRecentBindingIsReused) {
  x11::ScratchKeymap::instance().restore_now();
  const auto own = open_display();
  ASSERT_TRUE(own);
  const SpareKeycodesTaken taken(own.get(), 1);

  ASSERT_TRUE(type_text("éüñ"));
  const auto typed = recorder_->take();
  ASSERT_EQ(typed.size(), 6U);
  for (const auto& key : typed)
    EXPECT_EQ(key.keycode, typed[0].keycode);
  EXPECT_EQ(recorder_->keymap_keysym(typed[0].keycode), static_cast<unsigned long>(XK_ntilde));

  const Status status = run_shortcut("é+ü");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(),
            "Base key press failed (Unicode('ü')): no spare keycode to map keysym udiaeresis");
  EXPECT_EQ(testing::describe(recorder_->take()), "+eacute[] -eacute[]");
  x11::ScratchKeymap::instance().restore_now();
}

TEST(XKeySynthesisSetup, WithoutDisplayOrXtestEveryKeyOperationFailsWithTheKeyedText) {
  testing::XvfbServer no_xtest({"-extension", "XTEST"});
  ASSERT_FALSE(no_xtest.display().empty());
  struct Case {
    const char* display;  // nullptr: DISPLAY unset
    const char* detail;
  };
  const Case cases[] = {
      {nullptr, "no X display to send input to (DISPLAY is not set)"},
      {":4093", "cannot open the X display :4093"},
      {no_xtest.display().c_str(), "the X server has no XTEST extension to simulate input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    const testing::ScopedDisplayEnv env(c.display);
    const std::string expected = std::string("native.keyweaveInitMac|") + c.detail;
    for (const Status& status :
         {run_shortcut("Ctrl+C"), press_media_key("mute"), type_text("hello")}) {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error(), expected);
    }
  }
}

}  // namespace
}  // namespace ostrel
