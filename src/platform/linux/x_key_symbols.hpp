#pragma once
// How the keys of a shortcut and the media keys are named on X11: keysyms, and the XKB names
// of the ANSI key positions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keys.hpp"
#include "platform/linux/xlib.hpp"

namespace ostrel::x11 {

// The left-hand key first; on Linux the Command/Meta key is the Super key.
struct ModifierKeysyms {
  KeySym left;
  KeySym right;
};
ModifierKeysyms modifier_keysyms(Modifier modifier);

KeySym named_key_keysym(NamedKey key);
KeySym media_keysym(MediaKey key);

// A macOS virtual key code of the ANSI keyboard as an X key position: its XKB key name
// ("AC01") and the keysym a US layout puts there, for servers without key names.
struct AnsiPosition {
  std::string_view xkb_name;
  KeySym us_keysym;
};
std::optional<AnsiPosition> ansi_position(std::uint16_t virtual_key_code);

// The keysym that types the character: the legacy keysym where X has one, else
// 0x01000000 + code point. Line feed and carriage return are Return, tab is Tab.
// NoSymbol when no keysym can carry it.
KeySym character_keysym(char32_t character);

// The character a keysym types; 0 when none.
char32_t keysym_character(KeySym keysym);

// The keysym's X name ("eacute", "Super_L"), else its value in hexadecimal.
std::string keysym_name(KeySym keysym);

}  // namespace ostrel::x11
