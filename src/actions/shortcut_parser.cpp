/*
 * Reads a shortcut text in three steps: split it at "+", classify each piece through the tables
 * below, then sort the results into modifiers and keys. "Ctrl+Shift+S" becomes the modifiers
 * Control and Shift and the virtual key 1, the position of "s". The first piece that cannot be
 * classified ends the parse with a failure, so a caller does not get half a shortcut. Media action
 * names have a table and a lookup of their own and do not pass through these steps.
 */
#include "actions/shortcut_parser.hpp"

#include <glib.h>

#include <array>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace ostrel {
namespace {

struct ModifierToken {
  std::string_view token;
  Modifier modifier;
};

// Tokens here and in the next table must be lower-case ASCII, because they are compared with the
// lower-cased piece; an entry with a capital letter would not match. Several spellings may share
// one modifier.
constexpr auto kModifierTokens = std::to_array<ModifierToken>({
    {"ctrl", Modifier::Control},
    {"control", Modifier::Control},
    {"shift", Modifier::Shift},
    {"alt", Modifier::Alt},
    {"option", Modifier::Alt},
    {"meta", Modifier::Meta},
    {"win", Modifier::Meta},
    {"super", Modifier::Meta},
    {"command", Modifier::Meta},
    {"cmd", Modifier::Meta},
});

struct NamedToken {
  std::string_view token;
  NamedKey key;
};

// Several spellings may lead to one key, such as "esc" and "escape". A key name missing here is
// refused if it is longer than one character.
constexpr auto kNamedTokens = std::to_array<NamedToken>({
    {"f1", NamedKey::F1},
    {"f2", NamedKey::F2},
    {"f3", NamedKey::F3},
    {"f4", NamedKey::F4},
    {"f5", NamedKey::F5},
    {"f6", NamedKey::F6},
    {"f7", NamedKey::F7},
    {"f8", NamedKey::F8},
    {"f9", NamedKey::F9},
    {"f10", NamedKey::F10},
    {"f11", NamedKey::F11},
    {"f12", NamedKey::F12},
    {"f13", NamedKey::F13},
    {"f14", NamedKey::F14},
    {"f15", NamedKey::F15},
    {"f16", NamedKey::F16},
    {"f17", NamedKey::F17},
    {"f18", NamedKey::F18},
    {"f19", NamedKey::F19},
    {"f20", NamedKey::F20},
    {"f21", NamedKey::F21},
    {"f22", NamedKey::F22},
    {"f23", NamedKey::F23},
    {"f24", NamedKey::F24},
    {"space", NamedKey::Space},
    {"enter", NamedKey::Return},
    {"return", NamedKey::Return},
    {"tab", NamedKey::Tab},
    {"escape", NamedKey::Escape},
    {"esc", NamedKey::Escape},
    {"backspace", NamedKey::Backspace},
    {"delete", NamedKey::Delete},
    {"del", NamedKey::Delete},
    {"pgup", NamedKey::PageUp},
    {"pageup", NamedKey::PageUp},
    {"pgdn", NamedKey::PageDown},
    {"pgdown", NamedKey::PageDown},
    {"pagedown", NamedKey::PageDown},
    {"home", NamedKey::Home},
    {"end", NamedKey::End},
    {"up", NamedKey::UpArrow},
    {"arrowup", NamedKey::UpArrow},
    {"down", NamedKey::DownArrow},
    {"arrowdown", NamedKey::DownArrow},
    {"left", NamedKey::LeftArrow},
    {"arrowleft", NamedKey::LeftArrow},
    {"right", NamedKey::RightArrow},
    {"arrowright", NamedKey::RightArrow},
    // "PrintScreen" is the browser's name, which the recorder writes; "Print" the key's own.
    {"printscreen", NamedKey::PrintScreen},
    {"print", NamedKey::PrintScreen},
    // The other keys the recorder writes, by the browser's names for them.
    {"insert", NamedKey::Insert},
    {"pause", NamedKey::Pause},
    {"capslock", NamedKey::CapsLock},
    {"numlock", NamedKey::NumLock},
    {"scrolllock", NamedKey::ScrollLock},
    {"contextmenu", NamedKey::ContextMenu},
    {"audiovolumeup", NamedKey::VolumeUp},
    {"audiovolumedown", NamedKey::VolumeDown},
    {"audiovolumemute", NamedKey::VolumeMute},
    {"mediaplaypause", NamedKey::MediaPlayPause},
    {"mediapause", NamedKey::MediaPause},
    {"mediastop", NamedKey::MediaStop},
    {"mediatracknext", NamedKey::MediaNextTrack},
    {"mediatrackprevious", NamedKey::MediaPrevTrack},
    {"browserback", NamedKey::BrowserBack},
    {"browserforward", NamedKey::BrowserForward},
    {"browserrefresh", NamedKey::BrowserRefresh},
    {"browserhome", NamedKey::BrowserHome},
    {"browsersearch", NamedKey::BrowserSearch},
    {"browserfavorites", NamedKey::BrowserFavorites},
});

// Characters pressed at their ANSI key position, with that position's macOS virtual key code.
struct PositionalCharacter {
  char character;
  std::uint16_t code;
};

// These are the characters the keys give without Shift, letters in lower case. "+" has no entry
// because it separates the pieces, and a shifted character such as "!" has none either, so it
// becomes a character key.
constexpr auto kPositionalCharacters = std::to_array<PositionalCharacter>({
    {'a', 0},  {'b', 11}, {'c', 8},  {'d', 2},  {'e', 14},  {'f', 3},  {'g', 5},  {'h', 4},
    {'i', 34}, {'j', 38}, {'k', 40}, {'l', 37}, {'m', 46},  {'n', 45}, {'o', 31}, {'p', 35},
    {'q', 12}, {'r', 15}, {'s', 1},  {'t', 17}, {'u', 32},  {'v', 9},  {'w', 13}, {'x', 7},
    {'y', 16}, {'z', 6},  {'0', 29}, {'1', 18}, {'2', 19},  {'3', 20}, {'4', 21}, {'5', 23},
    {'6', 22}, {'7', 26}, {'8', 28}, {'9', 25}, {'\'', 39}, {',', 43}, {'-', 27}, {'.', 47},
    {'/', 44}, {';', 41}, {'=', 24}, {'[', 33}, {'\\', 42}, {']', 30}, {'`', 50},
});

struct MediaName {
  std::string_view name;
  MediaKey key;
};

// Matched exactly as written, unlike the shortcut tokens: "Mute" is not found.
constexpr auto kMediaNames = std::to_array<MediaName>({
    {"play_pause", MediaKey::PlayPause},
    {"volume_up", MediaKey::VolumeUp},
    {"volume_down", MediaKey::VolumeDown},
    {"mute", MediaKey::Mute},
    {"next", MediaKey::Next},
    {"prev", MediaKey::Previous},
});

// Full lower-casing, independent of the locale: the one character whose lower case is longer
// than itself is U+0130, which becomes "i" with a combining dot above.
std::u32string to_lower(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // g_unichar_tolower maps one character to one character, so the two-character result has to be
    // written out here.
    if (c == 0x0130) {
      out.push_back(U'i');
      out.push_back(0x0307);
    } else {
      out.push_back(static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))));
    }
  }
  return out;
}

// The text as ASCII when every character is ASCII (all table tokens are).
std::optional<std::string> as_ascii(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // One character outside ASCII rules out a match with the tables, so the piece skips them and
    // can still count as a single character.
    if (c >= 0x80)
      return std::nullopt;
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The written form is kept beside the decoded one so that a failure can quote the user's own
// spelling, even for bytes that could not be decoded.
struct Piece {
  std::string written;                 // trimmed, as written
  std::optional<std::u32string> text;  // nothing when the bytes are not UTF-8
};

std::vector<Piece> split_pieces(std::string_view text) {
  std::vector<Piece> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = text.find('+', start);
    // "Ctrl++S" gives "Ctrl", an empty piece and "S". The empty one is dropped below, so doubled,
    // leading and trailing plus signs do no harm, but the plus key itself cannot be written as
    // "+".
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (const std::string_view written = trim_white_space(raw); !written.empty())
      pieces.push_back({std::string(written), decode_utf8(written)});
    // Tested after the piece is stored, since the text behind the last "+" is a piece too.
    if (plus == std::string_view::npos)
      break;
    start = plus + 1;
  }
  return pieces;
}

// Tries the modifiers, then the named keys, then a single character: first by its key position,
// else as the character itself. The result is empty when none of these fits.
std::optional<Key> classify(const std::u32string& piece) {
  const std::u32string lower = to_lower(piece);
  if (auto ascii = as_ascii(lower)) {
    for (const auto& entry : kModifierTokens) {
      if (entry.token == *ascii)
        return entry.modifier;
    }
    for (const auto& entry : kNamedTokens) {
      if (entry.token == *ascii)
        return entry.key;
    }
  }
  // Counts characters after lower-casing, not bytes: "É" is two bytes in UTF-8 but one character
  // here and passes. U+0130 has become two characters and is refused.
  if (lower.size() != 1)
    return std::nullopt;
  for (const auto& entry : kPositionalCharacters) {
    if (static_cast<char32_t>(static_cast<unsigned char>(entry.character)) == lower[0])
      return VirtualKey{entry.code};
  }
  // A character without an entry above is kept as itself, in lower case: "É" gives the character
  // key U+00E9.
  return CharacterKey{lower[0]};
}

}  // namespace

Expected<ParsedShortcut> parse_shortcut(std::string_view text) {
  const std::vector<Piece> pieces = split_pieces(text);
  if (pieces.empty())
    return fail("Empty shortcut: '" + std::string(text) + "'");

  ParsedShortcut parsed;
  for (const Piece& piece : pieces) {
    std::optional<Key> key;
    // Bytes that are not UTF-8 leave the key empty and so end in the same failure as an unknown
    // name.
    if (piece.text)
      key = classify(*piece.text);
    if (!key)
      return fail("Unrecognized key token: '" + piece.written + "'");
    // Modifiers and keys go into separate lists, so "S+Ctrl" gives the same result as "Ctrl+S".
    // Repeats are kept: "Ctrl+Ctrl+A" lists Control twice.
    if (const auto* modifier = std::get_if<Modifier>(&*key))
      parsed.modifiers.push_back(*modifier);
    else
      parsed.keys.push_back(*key);
  }
  if (parsed.keys.empty())
    return fail("Shortcut '" + std::string(text) + "' has only modifiers and no base key");
  return parsed;
}

std::optional<MediaKey> find_media_key(std::string_view name) {
  for (const auto& entry : kMediaNames) {
    if (entry.name == name)
      return entry.key;
  }
  return std::nullopt;
}

}  // namespace ostrel
