// The synthesizer on X11: key events through the XTEST extension, keys found in the XKB
// keyboard description, and characters the layout lacks pressed on spare keycodes.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/utf8.hpp"
#include "platform/linux/keyboard_connection.hpp"
#include "platform/linux/receiver_sync.hpp"
#include "platform/linux/scratch_keymap.hpp"
#include "platform/linux/x11_handles.hpp"
#include "platform/linux/x_key_symbols.hpp"
#include "platform/linux/xlib.hpp"
#include "platform/synthesizer.hpp"

namespace ostrel {
namespace {

using x11::ErrorTrap;
using x11::KeyboardConnection;
using x11::ScratchKeymap;

std::string code_point_text(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

class XTestSynthesizer final : public Synthesizer {
 public:
  XTestSynthesizer(KeyboardConnection::Use connection, ScratchKeymap::Lease scratch,
                   std::unique_ptr<ErrorTrap> trap, bool release_on_drop)
      : connection_(std::move(connection)),
        display_(connection_.display()),
        scratch_(std::move(scratch)),
        trap_(std::move(trap)),
        keyboard_(connection_.keyboard()),
        group_(connection_.group()),
        release_on_drop_(release_on_drop) {}

  // The error trap, dropped right after, waits until the server has taken every event: one
  // round trip closes the sequence.
  ~XTestSynthesizer() override {
    if (release_on_drop_) {
      while (!held_.empty()) {
        XTestFakeKeyEvent(display_, held_.back().keycode, False, CurrentTime);
        held_.pop_back();
      }
    }
  }

  Status press(const Key& key) override {
    auto keycode = keycode_for(key);
    if (!keycode)
      return fail(std::move(keycode).error());
    if (Status sent = send(*keycode, true); !sent)
      return sent;
    held_.push_back({key, *keycode});
    return {};
  }

  Status release(const Key& key) override {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
      if (it->key == key) {
        const unsigned keycode = it->keycode;
        held_.erase(std::next(it).base());
        return send(keycode, false);
      }
    }
    return {};  // never pressed here: nothing to let go of
  }

  Status click_media_key(MediaKey key) override {
    const KeySym keysym = x11::media_keysym(key);
    auto keycode = layout_or_bound_keycode(keysym, 0);
    if (!keycode)
      return fail(std::move(keycode).error());
    if (Status down = send(*keycode, true); !down)
      return down;
    return send(*keycode, false);
  }

  bool has_text_entry() const override { return true; }

  // Each character on the key that types it at the base level of the current group, else on
  // a spare keycode bound to its keysym: no Shift is added and the layout does not matter.
  Status enter_text(std::string_view text) override {
    const auto characters = decode_utf8(text);
    if (!characters)
      return fail("the text is not valid UTF-8");
    for (std::size_t i = 0; i < characters->size(); ++i) {
      const char32_t c = (*characters)[i];
      if (c == U'\n' && i > 0 && (*characters)[i - 1] == U'\r')
        continue;  // CR LF is one line break
      Key key = CharacterKey{c};
      if (c == U'\n' || c == U'\r')
        key = NamedKey::Return;
      else if (c == U'\t')
        key = NamedKey::Tab;
      if (Status pressed = press(key); !pressed)
        return pressed;
      if (Status released = release(key); !released)
        return released;
    }
    return {};
  }

 private:
  struct Held {
    Key key;
    unsigned keycode;
  };

  Status send(unsigned keycode, bool down) {
    if (XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime) == 0)
      return fail("the X server refused the key event");
    XFlush(display_);
    if (scratch_.owns(keycode)) {
      know_receiver();
      scratch_.touch(keycode);
    }
    return {};
  }

  // Where keys on spare keycodes go, looked up when one is first pressed: only those keys
  // need the receiver's confirmation before their binding may change.
  void know_receiver() {
    if (receiver_known_)
      return;
    receiver_known_ = true;
    // The focused window may go away while it is looked at; then nobody waits for the keys.
    scratch_.set_receiver(x11::ping_receiver(display_));
    (void)trap_->take_error();
  }

  KeySym base_keysym(unsigned keycode, int group) const {
    XkbDescPtr xkb = keyboard_;
    const int groups = XkbKeyNumGroups(xkb, keycode);
    if (groups == 0)
      return NoSymbol;
    if (group >= groups)
      group %= groups;
    return XkbKeySymEntry(xkb, keycode, 0, group);
  }

  // The key whose base level in the current group types this keysym (or this character).
  std::optional<unsigned> layout_keycode(KeySym keysym, char32_t character) {
    XkbDescPtr xkb = keyboard_;
    for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
      if (scratch_.owns(keycode))
        continue;  // its entry in our copy of the keymap may be out of date
      const KeySym found = base_keysym(keycode, group_);
      if (found == NoSymbol)
        continue;
      if (found == keysym || (character != 0 && x11::keysym_character(found) == character))
        return keycode;
    }
    return std::nullopt;
  }

  Expected<unsigned> layout_or_bound_keycode(KeySym keysym, char32_t character) {
    if (auto bound = scratch_.find(keysym))
      return *bound;
    if (auto keycode = layout_keycode(keysym, character))
      return *keycode;
    std::vector<unsigned> held;
    for (const auto& entry : held_)
      held.push_back(entry.keycode);
    auto bound = scratch_.bind(keysym, held);
    // Our copy of the keymap no longer matches the server's, and waiting for a receiver may
    // have taken the server's news of it off the connection.
    connection_.keymap_changed();
    if (!bound)
      return bound;
    if (const int error = trap_->take_error(); error != 0)
      return fail("the X server refused to map keysym " + x11::keysym_name(keysym) + " (error " +
                  std::to_string(error) + ")");
    return bound;
  }

  // A modifier must be a key of the modifier map; a spare keycode bound to its keysym would
  // not modify anything.
  Expected<unsigned> modifier_keycode(Modifier modifier) {
    XkbDescPtr xkb = keyboard_;
    const auto keysyms = x11::modifier_keysyms(modifier);
    for (const KeySym wanted : {keysyms.left, keysyms.right}) {
      for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        if (xkb->map->modmap[keycode] == 0 || scratch_.owns(keycode))
          continue;
        const int groups = XkbKeyNumGroups(xkb, keycode);
        for (int group = 0; group < groups; ++group) {
          if (XkbKeySymEntry(xkb, keycode, 0, group) == wanted)
            return keycode;
        }
      }
    }
    return fail("the keyboard has no " + x11::keysym_name(keysyms.left) + " modifier key");
  }

  std::optional<unsigned> named_position(std::string_view name) const {
    XkbDescPtr xkb = keyboard_;
    if (xkb->names == nullptr || xkb->names->keys == nullptr)
      return std::nullopt;
    for (unsigned keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
      const char* key_name = xkb->names->keys[keycode].name;
      if (std::string_view(key_name, strnlen(key_name, XkbKeyNameLength)) == name)
        return keycode;
    }
    return std::nullopt;
  }

  Expected<unsigned> keycode_for(const Key& key) {
    if (const auto* modifier = std::get_if<Modifier>(&key))
      return modifier_keycode(*modifier);
    if (const auto* named = std::get_if<NamedKey>(&key))
      return layout_or_bound_keycode(x11::named_key_keysym(*named), 0);
    if (const auto* position = std::get_if<VirtualKey>(&key)) {
      const auto ansi = x11::ansi_position(position->code);
      if (!ansi)
        return fail("no key position for virtual key code " + std::to_string(position->code));
      // The key at that position, whatever the layout types there.
      if (auto keycode = named_position(ansi->xkb_name))
        return *keycode;
      return layout_or_bound_keycode(ansi->us_keysym, 0);
    }
    const char32_t character = std::get<CharacterKey>(key).character;
    const KeySym keysym = x11::character_keysym(character);
    if (keysym == NoSymbol)
      return fail("no keysym types " + code_point_text(character));
    return layout_or_bound_keycode(keysym, character);
  }

  // Declared first: the connection stays ours until everything below has let go of it.
  KeyboardConnection::Use connection_;
  Display* display_;
  ScratchKeymap::Lease scratch_;
  std::unique_ptr<ErrorTrap> trap_;
  XkbDescPtr keyboard_;
  int group_;
  bool release_on_drop_;
  bool receiver_known_ = false;
  std::vector<Held> held_;
};

}  // namespace

Expected<SynthesizerPtr> create_native_synthesizer(const SynthesizerSettings& settings) {
  auto connection = KeyboardConnection::instance().use();
  if (!connection)
    return fail(std::move(connection).error());
  Display* display = connection->display();
  // The lease comes before the keymap is read, so no binding is undone under our copy of it.
  ScratchKeymap::Lease scratch = ScratchKeymap::instance().lease(display);
  auto trap = std::make_unique<ErrorTrap>(display);
  if (auto updated = connection->update_keyboard(); !updated)
    return fail(std::move(updated).error());
  return SynthesizerPtr(std::make_unique<XTestSynthesizer>(std::move(*connection),
                                                           std::move(scratch), std::move(trap),
                                                           settings.release_held_keys_on_drop));
}

}  // namespace ostrel
