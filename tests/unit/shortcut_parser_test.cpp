#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "actions/shortcut_parser.hpp"
#include "core/json.hpp"
#include "core/utf8.hpp"

namespace ostrel {
namespace {

// "Control Shift | Other(1)": the modifiers, a bar, the keys, each by its failure-text name.
std::string describe(const ParsedShortcut& parsed) {
  std::string out;
  for (Modifier modifier : parsed.modifiers)
    out += key_name(modifier) + " ";
  out += "|";
  for (const Key& key : parsed.keys)
    out += " " + key_name(key);
  return out;
}

std::string parse(std::string_view text) {
  auto parsed = parse_shortcut(text);
  return parsed ? describe(*parsed) : "error: " + parsed.error();
}

TEST(ShortcutParser, ReadsModifiersAndKeysInTheOrderWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"Ctrl+Shift+S", "Control Shift | Other(1)"},
      {" cmd + SPACE ", "Meta | Space"},
      {"A+Ctrl", "Control | Other(0)"},  // modifiers are pressed first whatever the order
      {"Ctrl+A+B", "Control | Other(0) Other(11)"},
      {"ctrl+CTRL+x", "Control Control | Other(7)"},
      {"Shift+1", "Shift | Other(18)"},
      {"Ctrl+é", "Control | Unicode('é')"},
      {"Ctrl+É", "Control | Unicode('é')"},  // lower-cased before it is looked up
      {"Alt+Ж", "Alt | Unicode('ж')"},
      {"Meta+😀", "Meta | Unicode('😀')"},
      {"\u212A", "| Other(40)"},  // KELVIN SIGN lower-cases to the letter k
      {"\tCtrl\u00A0+\u3000x\u2028", "Control | Other(7)"},  // Unicode white space is trimmed
      {"Ctrl++A", "Control | Other(0)"},                     // empty pieces are dropped
      {"Ctrl+\x01", "Control | Unicode('\\u{1}')"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse(text), expected) << text;
}

TEST(ShortcutParser, KnowsEveryTokenOfTheModifierAndNamedKeyTables) {
  const std::pair<const char*, const char*> tokens[] = {
      {"ctrl", "Control"},
      {"control", "Control"},
      {"shift", "Shift"},
      {"alt", "Alt"},
      {"option", "Alt"},
      {"meta", "Meta"},
      {"win", "Meta"},
      {"super", "Meta"},
      {"command", "Meta"},
      {"cmd", "Meta"},
      {"f1", "F1"},
      {"f2", "F2"},
      {"f3", "F3"},
      {"f4", "F4"},
      {"f5", "F5"},
      {"f6", "F6"},
      {"f7", "F7"},
      {"f8", "F8"},
      {"f9", "F9"},
      {"f10", "F10"},
      {"f11", "F11"},
      {"f12", "F12"},
      {"space", "Space"},
      {"enter", "Return"},
      {"return", "Return"},
      {"tab", "Tab"},
      {"escape", "Escape"},
      {"esc", "Escape"},
      {"backspace", "Backspace"},
      {"delete", "Delete"},
      {"del", "Delete"},
      {"pgup", "PageUp"},
      {"pageup", "PageUp"},
      {"pgdn", "PageDown"},
      {"pgdown", "PageDown"},
      {"pagedown", "PageDown"},
      {"home", "Home"},
      {"end", "End"},
      {"up", "UpArrow"},
      {"arrowup", "UpArrow"},
      {"down", "DownArrow"},
      {"arrowdown", "DownArrow"},
      {"left", "LeftArrow"},
      {"arrowleft", "LeftArrow"},
      {"right", "RightArrow"},
      {"arrowright", "RightArrow"},
      {"printscreen", "PrintScreen"},
      {"print", "PrintScreen"},
      {"f13", "F13"},
      {"f24", "F24"},
      {"insert", "Insert"},
      {"pause", "Pause"},
      {"capslock", "CapsLock"},
      {"numlock", "NumLock"},
      {"scrolllock", "ScrollLock"},
      {"contextmenu", "ContextMenu"},
      {"audiovolumeup", "VolumeUp"},
      {"audiovolumedown", "VolumeDown"},
      {"audiovolumemute", "VolumeMute"},
      {"mediaplaypause", "MediaPlayPause"},
      {"mediapause", "MediaPause"},
      {"mediastop", "MediaStop"},
      {"mediatracknext", "MediaNextTrack"},
      {"mediatrackprevious", "MediaPrevTrack"},
      {"browserback", "BrowserBack"},
      {"browserforward", "BrowserForward"},
      {"browserrefresh", "BrowserRefresh"},
      {"browserhome", "BrowserHome"},
      {"browsersearch", "BrowserSearch"},
      {"browserfavorites", "BrowserFavorites"},
  };
  for (const auto& [token, name] : tokens) {
    std::string upper = token;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& written : {std::string(token), upper}) {
      auto parsed = parse_shortcut(written + "+Home");
      ASSERT_TRUE(parsed) << written;
      const Key first =
          parsed->modifiers.empty() ? parsed->keys.front() : Key{parsed->modifiers.front()};
      EXPECT_EQ(key_name(first), name) << written;
    }
  }
}

// The page's shortcut recorder writes only the names of its table (besides letters, digits and
// other single characters): each is read here as one modifier or one key, and every named key
// this parser can press is one the recorder can write. A name or a key added on one side only
// fails here.
TEST(ShortcutParser, ReadsEveryNameThePagesRecorderWritesAndItWritesEveryNamedKey) {
  std::ifstream file(OSTREL_RECORDED_KEYS);
  const Json table = Json::parse(file, nullptr, false);
  ASSERT_TRUE(table.is_object()) << OSTREL_RECORDED_KEYS;

  // Ctrl, Shift, Alt and the system's key, in this order, on either system.
  const std::vector<std::string> modifiers = {"Control", "Shift", "Alt", "Meta"};
  for (const char* system : {"mac", "linux"}) {
    std::vector<std::string> read;
    for (const auto& name : table["modifiers"][system]) {
      auto parsed = parse_shortcut(name.get<std::string>() + "+A");
      ASSERT_TRUE(parsed) << name << ": " << parsed.error();
      ASSERT_EQ(parsed->modifiers.size(), 1u) << name;
      read.push_back(key_name(parsed->modifiers.front()));
    }
    EXPECT_EQ(read, modifiers) << system;
  }

  std::set<std::string> written;
  for (const char* section : {"keys", "codes"}) {
    ASSERT_FALSE(table[section].empty()) << section;
    for (const auto& [browser_name, name] : table[section].items()) {
      const std::string text = name.get<std::string>();
      auto parsed = parse_shortcut(text);
      ASSERT_TRUE(parsed) << browser_name << " recorded as " << text << ": " << parsed.error();
      EXPECT_TRUE(parsed->modifiers.empty()) << text;
      ASSERT_EQ(parsed->keys.size(), 1u) << text;
      written.insert(key_name(parsed->keys.front()));
    }
  }
  for (std::size_t i = 0; i < kNamedKeyCount; ++i) {
    const std::string name = key_name(static_cast<NamedKey>(i));
    EXPECT_TRUE(written.contains(name))
        << name << " can be pressed but the recorder never writes it";
  }
}

TEST(ShortcutParser, CharacterTableGivesTheAnsiKeyCodes) {
  // The table's columns, character by character, with their macOS virtual key codes.
  const std::string characters = "abcdefghijklmnopqrstuvwxyz0123456789',-./;=[\\]`";
  const int codes[] = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46, 45, 31, 35,
                       12, 15, 1,  17, 32, 9,  13, 7,  16, 6,  29, 18, 19, 20, 21, 23,
                       22, 26, 28, 25, 39, 43, 27, 47, 44, 41, 24, 33, 42, 30, 50};
  ASSERT_EQ(characters.size(), std::size(codes));
  for (std::size_t i = 0; i < characters.size(); ++i) {
    EXPECT_EQ(parse(std::string(1, characters[i])), "| Other(" + std::to_string(codes[i]) + ")")
        << characters[i];
  }
}

TEST(ShortcutParser, FailuresNameTheTextOrThePieceAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Empty shortcut: ''"},
      {"   ", "Empty shortcut: '   '"},
      {"+", "Empty shortcut: '+'"},
      {" + + ", "Empty shortcut: ' + + '"},
      {"Ctrl+", "Shortcut 'Ctrl+' has only modifiers and no base key"},
      {"Ctrl++", "Shortcut 'Ctrl++' has only modifiers and no base key"},
      {"Shift+Alt+Cmd", "Shortcut 'Shift+Alt+Cmd' has only modifiers and no base key"},
      {"Ctrl+Foo", "Unrecognized key token: 'Foo'"},
      {" Ctrl + Page Up ", "Unrecognized key token: 'Page Up'"},
      {"F25", "Unrecognized key token: 'F25'"},
      {"Ctrl+MediaPlay",
       "Unrecognized key token: 'MediaPlay'"},  // the recorder writes MediaPlayPause
      {"Foo+Ctrl", "Unrecognized key token: 'Foo'"},
      {"Ctrl+İ", "Unrecognized key token: 'İ'"},  // lower-cases to two characters
      {"Ctrl+e\u0301", "Unrecognized key token: 'e\u0301'"},
      {"Ctrl+ \xff ", "Unrecognized key token: '\xff'"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(parse(text), std::string("error: ") + expected) << text;
}

TEST(ShortcutParser, MediaKeyNamesAreExact) {
  EXPECT_EQ(find_media_key("play_pause"), MediaKey::PlayPause);
  EXPECT_EQ(find_media_key("volume_up"), MediaKey::VolumeUp);
  EXPECT_EQ(find_media_key("volume_down"), MediaKey::VolumeDown);
  EXPECT_EQ(find_media_key("mute"), MediaKey::Mute);
  EXPECT_EQ(find_media_key("next"), MediaKey::Next);
  EXPECT_EQ(find_media_key("prev"), MediaKey::Previous);
  for (const char* other : {"Play_Pause", "MUTE", "previous", " mute", ""})
    EXPECT_FALSE(find_media_key(other)) << other;
}

TEST(Utf8, DecodesOnlyValidText) {
  EXPECT_EQ(decode_utf8("aé€😀"), std::u32string(U"aé€😀"));
  EXPECT_EQ(to_utf8(U"aé€😀"), "aé€😀");
  const char* invalid[] = {
      "\xc3",              // cut short
      "\xc0\xaf",          // overlong
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "a\x80",             // stray continuation byte
  };
  for (const char* bytes : invalid)
    EXPECT_FALSE(decode_utf8(bytes)) << bytes;
}

}  // namespace
}  // namespace ostrel
