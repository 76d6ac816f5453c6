#pragma once
// Spare keycodes (no symbols, no modifier role) bound for a while to keysyms the keyboard
// layout lacks, so such characters can still be pressed.
//
// A receiving program reads the keymap when it handles a key event, possibly long after the
// event was sent; a binding undone or changed before then would make it see no key or another
// one. So bindings outlive the key sequence that made them: later sequences reuse them, and a
// background thread undoes them once no sequence has used the keyboard for kRestoreDelay. A
// binding whose key the receiver may not have read yet is changed or undone only after the
// receiver has confirmed reading it (receiver_sync.hpp); receivers that cannot confirm get
// kRebindSettle.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "platform/linux/xlib.hpp"

namespace ostrel::x11 {

class ScratchKeymap {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRestoreDelay{1000};
  // A keycode pressed this recently is not rebound before the rest of this span has passed,
  // so the program that receives the earlier press can still read it.
  static constexpr std::chrono::milliseconds kRebindSettle{50};
  // How long one wait for a receiver's confirmation may take: a slow receiver with a long
  // text before it needs that long to catch up.
  static constexpr std::chrono::milliseconds kReadWait{10000};
  // Undoing the bindings waits for the receiver this many rounds of kRestoreDelay at most;
  // after that a receiver that never answers does not keep them for ever.
  static constexpr int kRestoreTries = 30;

  static ScratchKeymap& instance();
  ScratchKeymap() = default;  // the process-wide one is instance()

  // Sole use of the bindings by one synthesizer for its whole life: the restorer never
  // undoes a binding under a live key sequence.
  class Lease {
   public:
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) = delete;
    ~Lease();

    // The keycode already bound to the keysym, if any.
    std::optional<unsigned> find(KeySym keysym);
    bool owns(unsigned keycode) const;
    // Binds the keysym (on every level, so modifiers do not change what it types) to a
    // spare keycode, else rebinds the binding used longest ago that is not in `held`.
    // Errors are the synthesizer's texts; X errors are left to the caller's trap.
    Expected<unsigned> bind(KeySym keysym, const std::vector<unsigned>& held);
    // The window that receives this lease's keys when it can confirm reading them
    // (`ping_receiver`); none: only a pause protects what it has not read yet.
    void set_receiver(std::optional<Window> receiver);
    // Marks a bound keycode as just pressed (towards the receiver).
    void touch(unsigned keycode);

   private:
    friend class ScratchKeymap;
    Lease(ScratchKeymap& owner, Display* display);
    std::unique_lock<std::mutex> guard_;
    ScratchKeymap* owner_;
    Display* display_;
    std::optional<Window> receiver_;
  };

  Lease lease(Display* display);

  // Undoes every binding now. Waits while a lease is held.
  void restore_now();
  // The keycodes bound at the moment, for observation.
  std::vector<unsigned> bound_keycodes();

 private:
  struct Binding {
    unsigned keycode;
    KeySym keysym;
    Clock::time_point last_use;
    std::uint64_t sent = 0;          // number of the last key press sent on it
    std::optional<Window> receiver;  // where it went, when that window can confirm reading
  };

  // Whether every key press sent up to now to a receiver that can confirm has been read;
  // asks those receivers.
  bool all_read_locked(Display* display, std::chrono::milliseconds limit);

  void restore_locked();
  void drop_stale_locked(Display* display);
  void start_restorer_locked();
  void restorer_loop();

  std::mutex lock_;
  std::condition_variable changed_;
  std::string display_name_;
  std::vector<Binding> bindings_;
  Clock::time_point idle_since_{};
  bool restorer_started_ = false;
  // Key presses on bound keycodes: numbered as sent; those up to `read_` are known read.
  std::uint64_t sent_ = 0;
  std::uint64_t read_ = 0;
  // The receivers (that can confirm) of the presses after `read_`.
  std::vector<Window> receivers_;
};

}  // namespace ostrel::x11
