#pragma once
// Shortcut texts such as "Ctrl+Shift+S" read into the keys to press. Pure: nothing is pressed
// here, so every rule can be checked without a keyboard.

#include <optional>
#include <string_view>
#include <vector>

#include "core/expected.hpp"
#include "platform/keys.hpp"

namespace ostrel {

struct ParsedShortcut {
  std::vector<Modifier> modifiers;  // in the order written; all are pressed before any key
  std::vector<Key> keys;            // named, virtual or character keys, in the order written
};

// Splits at every "+", trims white space off each piece, drops empty pieces and classifies
// each piece, lower-cased, as a modifier, a named key or one character. Failures:
// "Empty shortcut: '{}'", "Unrecognized key token: '{}'", "Shortcut '{}' has only modifiers
// and no base key".
Expected<ParsedShortcut> parse_shortcut(std::string_view text);

// The media key of a media action name ("play_pause", "volume_up", ...); exact, case matters.
std::optional<MediaKey> find_media_key(std::string_view name);

}  // namespace ostrel
