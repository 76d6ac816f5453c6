#include "platform/linux/x_key_symbols.hpp"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdio>

namespace ostrel::x11 {

ModifierKeysyms modifier_keysyms(Modifier modifier) {
  switch (modifier) {
    case Modifier::Control:
      return {XK_Control_L, XK_Control_R};
    case Modifier::Shift:
      return {XK_Shift_L, XK_Shift_R};
    case Modifier::Alt:
      return {XK_Alt_L, XK_Alt_R};
    case Modifier::Meta:
      return {XK_Super_L, XK_Super_R};
  }
  return {NoSymbol, NoSymbol};
}

KeySym named_key_keysym(NamedKey key) {
  switch (key) {
    case NamedKey::F1:
    case NamedKey::F2:
    case NamedKey::F3:
    case NamedKey::F4:
    case NamedKey::F5:
    case NamedKey::F6:
    case NamedKey::F7:
    case NamedKey::F8:
    case NamedKey::F9:
    case NamedKey::F10:
    case NamedKey::F11:
    case NamedKey::F12:
    case NamedKey::F13:
    case NamedKey::F14:
    case NamedKey::F15:
    case NamedKey::F16:
    case NamedKey::F17:
    case NamedKey::F18:
    case NamedKey::F19:
    case NamedKey::F20:
    case NamedKey::F21:
    case NamedKey::F22:
    case NamedKey::F23:
    case NamedKey::F24:
      return XK_F1 + (static_cast<KeySym>(key) - static_cast<KeySym>(NamedKey::F1));
    case NamedKey::Space:
      return XK_space;
    case NamedKey::Return:
      return XK_Return;
    case NamedKey::Tab:
      return XK_Tab;
    case NamedKey::Escape:
      return XK_Escape;
    case NamedKey::Backspace:
      return XK_BackSpace;
    case NamedKey::Delete:
      return XK_Delete;
    case NamedKey::PageUp:
      return XK_Page_Up;
    case NamedKey::PageDown:
      return XK_Page_Down;
    case NamedKey::Home:
      return XK_Home;
    case NamedKey::End:
      return XK_End;
    case NamedKey::UpArrow:
      return XK_Up;
    case NamedKey::DownArrow:
      return XK_Down;
    case NamedKey::LeftArrow:
      return XK_Left;
    case NamedKey::RightArrow:
      return XK_Right;
    case NamedKey::PrintScreen:
      return XK_Print;
    case NamedKey::Insert:
      return XK_Insert;
    case NamedKey::Pause:
      return XK_Pause;
    case NamedKey::CapsLock:
      return XK_Caps_Lock;
    case NamedKey::NumLock:
      return XK_Num_Lock;
    case NamedKey::ScrollLock:
      return XK_Scroll_Lock;
    case NamedKey::ContextMenu:
      return XK_Menu;
    case NamedKey::VolumeUp:
      return XF86XK_AudioRaiseVolume;
    case NamedKey::VolumeDown:
      return XF86XK_AudioLowerVolume;
    case NamedKey::VolumeMute:
      return XF86XK_AudioMute;
    case NamedKey::MediaPlayPause:
      return XF86XK_AudioPlay;
    case NamedKey::MediaPause:
      return XF86XK_AudioPause;
    case NamedKey::MediaStop:
      return XF86XK_AudioStop;
    case NamedKey::MediaNextTrack:
      return XF86XK_AudioNext;
    case NamedKey::MediaPrevTrack:
      return XF86XK_AudioPrev;
    case NamedKey::BrowserBack:
      return XF86XK_Back;
    case NamedKey::BrowserForward:
      return XF86XK_Forward;
    case NamedKey::BrowserRefresh:
      return XF86XK_Reload;
    case NamedKey::BrowserHome:
      return XF86XK_HomePage;
    case NamedKey::BrowserSearch:
      return XF86XK_Search;
    case NamedKey::BrowserFavorites:
      return XF86XK_Favorites;
  }
  return NoSymbol;
}

KeySym media_keysym(MediaKey key) {
  switch (key) {
    case MediaKey::PlayPause:
      return XF86XK_AudioPlay;
    case MediaKey::VolumeUp:
      return XF86XK_AudioRaiseVolume;
    case MediaKey::VolumeDown:
      return XF86XK_AudioLowerVolume;
    case MediaKey::Mute:
      return XF86XK_AudioMute;
    case MediaKey::Next:
      return XF86XK_AudioNext;
    case MediaKey::Previous:
      return XF86XK_AudioPrev;
  }
  return NoSymbol;
}

namespace {

struct Position {
  std::uint16_t code;
  std::string_view xkb_name;
  KeySym us_keysym;
};

constexpr auto kAnsiPositions = std::to_array<Position>({
    {0, "AC01", XK_a},          {1, "AC02", XK_s},           {2, "AC03", XK_d},
    {3, "AC04", XK_f},          {4, "AC06", XK_h},           {5, "AC05", XK_g},
    {6, "AB01", XK_z},          {7, "AB02", XK_x},           {8, "AB03", XK_c},
    {9, "AB04", XK_v},          {11, "AB05", XK_b},          {12, "AD01", XK_q},
    {13, "AD02", XK_w},         {14, "AD03", XK_e},          {15, "AD04", XK_r},
    {16, "AD06", XK_y},         {17, "AD05", XK_t},          {18, "AE01", XK_1},
    {19, "AE02", XK_2},         {20, "AE03", XK_3},          {21, "AE04", XK_4},
    {22, "AE06", XK_6},         {23, "AE05", XK_5},          {24, "AE12", XK_equal},
    {25, "AE09", XK_9},         {26, "AE07", XK_7},          {27, "AE11", XK_minus},
    {28, "AE08", XK_8},         {29, "AE10", XK_0},          {30, "AD12", XK_bracketright},
    {31, "AD09", XK_o},         {32, "AD07", XK_u},          {33, "AD11", XK_bracketleft},
    {34, "AD08", XK_i},         {35, "AD10", XK_p},          {37, "AC09", XK_l},
    {38, "AC07", XK_j},         {39, "AC11", XK_apostrophe}, {40, "AC08", XK_k},
    {41, "AC10", XK_semicolon}, {42, "BKSL", XK_backslash},  {43, "AB08", XK_comma},
    {44, "AB10", XK_slash},     {45, "AB06", XK_n},          {46, "AB07", XK_m},
    {47, "AB09", XK_period},    {50, "TLDE", XK_grave},
});

}  // namespace

std::optional<AnsiPosition> ansi_position(std::uint16_t virtual_key_code) {
  for (const auto& entry : kAnsiPositions) {
    if (entry.code == virtual_key_code)
      return AnsiPosition{entry.xkb_name, entry.us_keysym};
  }
  return std::nullopt;
}

KeySym character_keysym(char32_t character) {
  switch (character) {
    case U'\n':
    case U'\r':
      return XK_Return;
    case U'\t':
      return XK_Tab;
    default:
      break;
  }
  if (character < 0x20 || (character >= 0x7F && character < 0xA0) || character > 0x10FFFF)
    return NoSymbol;
  return xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
}

char32_t keysym_character(KeySym keysym) {
  return static_cast<char32_t>(xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym)));
}

std::string keysym_name(KeySym keysym) {
  if (const char* name = XKeysymToString(keysym); name != nullptr)
    return name;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%lx", keysym);
  return buffer;
}

}  // namespace ostrel::x11
