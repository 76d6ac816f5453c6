#pragma once
// The keyboard and text input synthesizer. One is created for each key sequence and dropped
// right after it; nothing of the keyboard state outlives it.

#include <functional>
#include <memory>
#include <string_view>

#include "core/expected.hpp"
#include "platform/keys.hpp"

namespace ostrel {

struct SynthesizerSettings {
  // Creation only checks whether input may be synthesized; asking the user is left to the
  // permission commands.
  bool prompt_for_permission = false;
  // Events come from a source of their own, so keys the user physically holds stay apart
  // (as far as the platform allows).
  bool private_event_source = true;
  // Keys still held when the synthesizer is dropped are released then.
  bool release_held_keys_on_drop = true;
};

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;

  virtual Status press(const Key& key) = 0;
  virtual Status release(const Key& key) = 0;
  // Presses and releases one media key.
  virtual Status click_media_key(MediaKey key) = 0;

  // Typing that carries the text itself, so the result does not depend on the keyboard
  // layout. A synthesizer without it answers false and is driven key by key instead.
  virtual bool has_text_entry() const = 0;
  virtual Status enter_text(std::string_view text) = 0;
};

using SynthesizerPtr = std::unique_ptr<Synthesizer>;
using SynthesizerFactory = std::function<Expected<SynthesizerPtr>(const SynthesizerSettings&)>;

// Creates a synthesizer with the installed factory (the platform's own unless replaced).
// The error is the synthesizer's own text, not yet keyed.
Expected<SynthesizerPtr> create_synthesizer(const SynthesizerSettings& settings);

// Replaces the factory (chosen once at start, or by a test); returns the previous one.
SynthesizerFactory install_synthesizer_factory(SynthesizerFactory factory);

// The platform's own synthesizer: XTest on Linux.
Expected<SynthesizerPtr> create_native_synthesizer(const SynthesizerSettings& settings);

}  // namespace ostrel
