#include "platform/keys.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "core/utf8.hpp"

namespace ostrel {
namespace {

std::string_view modifier_name(Modifier modifier) {
  switch (modifier) {
    case Modifier::Control:
      return "Control";
    case Modifier::Shift:
      return "Shift";
    case Modifier::Alt:
      return "Alt";
    case Modifier::Meta:
      return "Meta";
  }
  return "?";
}

// The named keys' names in the order of the enumeration; one missing leaves the last empty.
// clang-format off
constexpr std::array<std::string_view, kNamedKeyCount> kNamedKeyNames = {
    "F1", "F2", "F3", "F4", "F5", "F6",
    "F7", "F8", "F9", "F10", "F11", "F12",
    "F13", "F14", "F15", "F16", "F17", "F18",
    "F19", "F20", "F21", "F22", "F23", "F24",
    "Space", "Return", "Tab", "Escape", "Backspace", "Delete",
    "PageUp", "PageDown", "Home", "End", "UpArrow", "DownArrow",
    "LeftArrow", "RightArrow", "PrintScreen", "Insert", "Pause", "CapsLock",
    "NumLock", "ScrollLock", "ContextMenu", "VolumeUp", "VolumeDown", "VolumeMute",
    "MediaPlayPause", "MediaPause", "MediaStop", "MediaNextTrack", "MediaPrevTrack", "BrowserBack",
    "BrowserForward", "BrowserRefresh", "BrowserHome", "BrowserSearch", "BrowserFavorites",
};
// clang-format on
static_assert(!kNamedKeyNames.back().empty());

// Control characters are written as escapes so a failure text stays one readable line.
std::string quoted_character(char32_t c) {
  std::string out = "'";
  if (c == U'\'' || c == U'\\') {
    out += '\\';
    append_utf8(out, c);
  } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
    out += buffer;
  } else {
    append_utf8(out, c);
  }
  out += '\'';
  return out;
}

}  // namespace

std::string key_name(const Key& key) {
  struct Namer {
    std::string operator()(Modifier m) const { return std::string(modifier_name(m)); }
    std::string operator()(NamedKey k) const {
      return std::string(kNamedKeyNames.at(static_cast<std::size_t>(k)));
    }
    std::string operator()(VirtualKey k) const { return "Other(" + std::to_string(k.code) + ")"; }
    std::string operator()(CharacterKey k) const {
      return "Unicode(" + quoted_character(k.character) + ")";
    }
  };
  return std::visit(Namer{}, key);
}

}  // namespace ostrel
