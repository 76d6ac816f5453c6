#pragma once
// The keys a shortcut can name, and the media keys; the vocabulary shared by the shortcut
// parser and every synthesizer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace ostrel {

enum class Modifier : std::uint8_t { Control, Shift, Alt, Meta };

enum class NamedKey : std::uint8_t {
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  F21,
  F22,
  F23,
  F24,
  Space,
  Return,
  Tab,
  Escape,
  Backspace,
  Delete,
  PageUp,
  PageDown,
  Home,
  End,
  UpArrow,
  DownArrow,
  LeftArrow,
  RightArrow,
  PrintScreen,
  Insert,
  Pause,
  CapsLock,
  NumLock,
  ScrollLock,
  ContextMenu,
  VolumeUp,
  VolumeDown,
  VolumeMute,
  MediaPlayPause,
  MediaPause,
  MediaStop,
  MediaNextTrack,
  MediaPrevTrack,
  BrowserBack,
  BrowserForward,
  BrowserRefresh,
  BrowserHome,
  BrowserSearch,
  BrowserFavorites,
};
// How many named keys there are: the last one above, plus one.
inline constexpr std::size_t kNamedKeyCount =
    static_cast<std::size_t>(NamedKey::BrowserFavorites) + 1;

// A key given by its macOS virtual key code, which names a position on the ANSI keyboard;
// the layout decides which character that position types.
struct VirtualKey {
  std::uint16_t code = 0;
  bool operator==(const VirtualKey&) const = default;
};

// The key that types this character in the current layout; the synthesizer finds it.
struct CharacterKey {
  char32_t character = 0;
  bool operator==(const CharacterKey&) const = default;
};

using Key = std::variant<Modifier, NamedKey, VirtualKey, CharacterKey>;

// How failure texts write a key: "Control", "F5", "PageUp", "Other(1)", "Unicode('é')".
std::string key_name(const Key& key);

enum class MediaKey : std::uint8_t { PlayPause, VolumeUp, VolumeDown, Mute, Next, Previous };

}  // namespace ostrel
