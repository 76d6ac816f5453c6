#include "actions/key_synthesis.hpp"

#include <string>
#include <vector>

#include "actions/shortcut_parser.hpp"
#include "core/errors.hpp"
#include "core/process_wide.hpp"
#include "core/utf8.hpp"

namespace ostrel {
namespace {

// One key sequence: the lock, a fresh synthesizer, the operation's own events, then the
// synthesizer dropped (it lets go of anything still held) before the lock is released.
template <class Body>
Status with_synthesizer(Body&& body) {
  auto guard = synthesizer_lock().lock();
  if (!guard)
    return fail("Keyweave lock poisoned: " + guard.error());
  auto synthesizer = create_synthesizer(default_synthesizer_settings());
  if (!synthesizer)
    return fail(format_keyed_error("native.keyweaveInitMac", synthesizer.error()));
  Status result = body(**synthesizer);
  synthesizer->reset();
  return result;
}

void release_in_reverse(Synthesizer& synthesizer, const std::vector<Key>& keys, std::size_t count) {
  while (count > 0) {
    --count;
    (void)synthesizer.release(keys[count]);  // a failed release changes nothing here
  }
}

// The character-by-character fallback for synthesizers without text entry.
Status click_each_character(Synthesizer& synthesizer, std::string_view text) {
  const auto characters = decode_utf8(text);
  if (!characters)
    return fail("the text is not valid UTF-8");
  for (char32_t c : *characters) {
    const Key key = CharacterKey{c};
    if (Status pressed = synthesizer.press(key); !pressed)
      return pressed;
    if (Status released = synthesizer.release(key); !released)
      return released;
  }
  return {};
}

}  // namespace

PoisonableMutex& synthesizer_lock() {
  static ProcessWide<PoisonableMutex> lock;
  return lock.get();
}

const SynthesizerSettings& default_synthesizer_settings() {
  static const SynthesizerSettings settings{
      .prompt_for_permission = false,
      .private_event_source = true,
      .release_held_keys_on_drop = true,
  };
  return settings;
}

Status run_shortcut(std::string_view shortcut) {
  auto parsed = parse_shortcut(shortcut);
  if (!parsed)
    return fail(std::move(parsed).error());
  const std::vector<Key> modifiers(parsed->modifiers.begin(), parsed->modifiers.end());
  const std::vector<Key>& keys = parsed->keys;

  return with_synthesizer([&](Synthesizer& synthesizer) -> Status {
    for (std::size_t i = 0; i < modifiers.size(); ++i) {
      if (Status pressed = synthesizer.press(modifiers[i]); !pressed) {
        release_in_reverse(synthesizer, modifiers, i);
        return fail("Modifier press failed (" + key_name(modifiers[i]) + "): " + pressed.error());
      }
    }
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (Status pressed = synthesizer.press(keys[j]); !pressed) {
        release_in_reverse(synthesizer, keys, j);
        release_in_reverse(synthesizer, modifiers, modifiers.size());
        return fail("Base key press failed (" + key_name(keys[j]) + "): " + pressed.error());
      }
    }
    release_in_reverse(synthesizer, keys, keys.size());
    release_in_reverse(synthesizer, modifiers, modifiers.size());
    return {};
  });
}

Status press_media_key(std::string_view action) {
  const auto key = find_media_key(action);
  if (!key)
    return fail("Unsupported media key: " + std::string(action));
  return with_synthesizer([&](Synthesizer& synthesizer) -> Status {
    if (Status clicked = synthesizer.click_media_key(*key); !clicked)
      return fail("Media key failed: " + clicked.error());
    return {};
  });
}

Status type_text(std::string_view text) {
  return with_synthesizer([&](Synthesizer& synthesizer) -> Status {
    if (text.empty())
      return {};
    Status typed = synthesizer.has_text_entry() ? synthesizer.enter_text(text)
                                                : click_each_character(synthesizer, text);
    if (!typed)
      return fail("Text input failed: " + typed.error());
    return {};
  });
}

}  // namespace ostrel
