#pragma once
// A plain X client for tests: one focused window that records the key events it receives,
// as any application receiving synthesized input would see them.

#include <memory>
#include <string>
#include <vector>

namespace ostrel::testing {

struct ReceivedKey {
  bool press = false;
  unsigned keycode = 0;
  unsigned state = 0;              // modifier state carried by the event (before it)
  unsigned long base_keysym = 0;   // the key's keysym without modifiers
  unsigned long typed_keysym = 0;  // what the event types with its modifier state
};

// "+Control_L[]", "+s[SC]", "-Super_L[4]": press or release, base keysym, and the Shift (S),
// Control (C), Mod1/Alt (1) and Mod4/Super (4) bits of the state.
std::string describe(const ReceivedKey& key);
std::string describe(const std::vector<ReceivedKey>& keys);  // joined by blanks

class KeyRecorder {
 public:
  explicit KeyRecorder(const std::string& display);
  ~KeyRecorder();
  KeyRecorder(const KeyRecorder&) = delete;
  KeyRecorder& operator=(const KeyRecorder&) = delete;

  bool ready() const;
  // Every key event that reached the window before this call: sends the window a marker
  // and reads up to it, so nothing sent earlier is missed.
  std::vector<ReceivedKey> take();

  // The first keysym of a keycode in the server's keymap right now.
  unsigned long keymap_keysym(unsigned keycode);

 private:
  void translate(std::vector<ReceivedKey>& keys);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::testing
