#include "platform/linux/scratch_keymap.hpp"

#include <algorithm>
#include <thread>

#include "core/process_wide.hpp"
#include "platform/linux/receiver_sync.hpp"
#include "platform/linux/x11_handles.hpp"
#include "platform/linux/x_key_symbols.hpp"

namespace ostrel::x11 {
namespace {

struct KeyboardMapping {
  int min_keycode = 0;
  int per_keycode = 0;
  XPtr<KeySym> keysyms;

  KeySym at(unsigned keycode, int column) const {
    return keysyms.get()[(static_cast<int>(keycode) - min_keycode) * per_keycode + column];
  }
};

KeyboardMapping read_mapping(Display* display, int min_keycode, int max_keycode) {
  KeyboardMapping mapping;
  mapping.min_keycode = min_keycode;
  mapping.keysyms.reset(XGetKeyboardMapping(display, static_cast<KeyCode>(min_keycode),
                                            max_keycode - min_keycode + 1, &mapping.per_keycode));
  return mapping;
}

void set_keysym(Display* display, unsigned keycode, KeySym keysym, int per_keycode) {
  std::vector<KeySym> row(static_cast<std::size_t>(per_keycode), keysym);
  XChangeKeyboardMapping(display, static_cast<int>(keycode), per_keycode, row.data(), 1);
}

}  // namespace

ScratchKeymap& ScratchKeymap::instance() {
  static ProcessWide<ScratchKeymap> keymap;
  return keymap.get();
}

ScratchKeymap::Lease ScratchKeymap::lease(Display* display) {
  return Lease(*this, display);
}

ScratchKeymap::Lease::Lease(ScratchKeymap& owner, Display* display)
    : guard_(owner.lock_), owner_(&owner), display_(display) {
  const std::string name = DisplayString(display);
  if (name != owner_->display_name_) {
    owner_->restore_locked();  // bindings of another display are of no use here
    owner_->display_name_ = name;
  }
  owner_->drop_stale_locked(display);
}

ScratchKeymap::Lease::~Lease() {
  if (!guard_.owns_lock())
    return;  // moved from
  owner_->idle_since_ = Clock::now();
  if (!owner_->bindings_.empty())
    owner_->start_restorer_locked();
  guard_.unlock();
  owner_->changed_.notify_all();
}

std::optional<unsigned> ScratchKeymap::Lease::find(KeySym keysym) {
  for (const auto& binding : owner_->bindings_) {
    if (binding.keysym == keysym)
      return binding.keycode;
  }
  return std::nullopt;
}

bool ScratchKeymap::Lease::owns(unsigned keycode) const {
  return std::any_of(owner_->bindings_.begin(), owner_->bindings_.end(),
                     [keycode](const Binding& b) { return b.keycode == keycode; });
}

void ScratchKeymap::Lease::set_receiver(std::optional<Window> receiver) {
  receiver_ = receiver;
}

void ScratchKeymap::Lease::touch(unsigned keycode) {
  for (auto& binding : owner_->bindings_) {
    if (binding.keycode != keycode)
      continue;
    binding.last_use = Clock::now();
    binding.sent = ++owner_->sent_;
    binding.receiver = receiver_;
    if (receiver_ && std::find(owner_->receivers_.begin(), owner_->receivers_.end(), *receiver_) ==
                         owner_->receivers_.end()) {
      owner_->receivers_.push_back(*receiver_);
    }
  }
}

bool ScratchKeymap::all_read_locked(Display* display, std::chrono::milliseconds limit) {
  if (read_ == sent_)
    return true;
  const std::uint64_t asked_at = sent_;
  if (!wait_until_read(display, receivers_, limit))
    return false;
  read_ = asked_at;
  receivers_.clear();
  return true;
}

Expected<unsigned> ScratchKeymap::Lease::bind(KeySym keysym, const std::vector<unsigned>& held) {
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(display_, &min_keycode, &max_keycode);
  const KeyboardMapping mapping = read_mapping(display_, min_keycode, max_keycode);
  if (!mapping.keysyms)
    return fail("cannot read the keyboard mapping");
  const ModifierMapHandle modifiers(XGetModifierMapping(display_));

  auto is_modifier = [&](unsigned keycode) {
    if (!modifiers)
      return false;
    const int count = 8 * modifiers->max_keypermod;
    return std::any_of(modifiers->modifiermap, modifiers->modifiermap + count,
                       [keycode](KeyCode k) { return k == keycode; });
  };
  auto is_spare = [&](unsigned keycode) {
    for (int column = 0; column < mapping.per_keycode; ++column) {
      if (mapping.at(keycode, column) != NoSymbol)
        return false;
    }
    return !is_modifier(keycode) && !owns(keycode);
  };

  // From the top down: the highest keycodes are the least likely to exist on real keyboards.
  for (int keycode = max_keycode; keycode >= min_keycode; --keycode) {
    const auto code = static_cast<unsigned>(keycode);
    if (!is_spare(code))
      continue;
    set_keysym(display_, code, keysym, mapping.per_keycode);
    XSync(display_, False);
    owner_->bindings_.push_back({code, keysym, Clock::now(), 0, std::nullopt});
    return code;
  }

  // No spare keycode left: rebind the one used longest ago that is not held down.
  Binding* oldest = nullptr;
  for (auto& binding : owner_->bindings_) {
    if (std::find(held.begin(), held.end(), binding.keycode) != held.end())
      continue;
    if (oldest == nullptr || binding.last_use < oldest->last_use)
      oldest = &binding;
  }
  if (oldest == nullptr)
    return fail("no spare keycode to map keysym " + keysym_name(keysym));
  // Its last press may still wait in the receiver's queue, to be looked up in the keymap.
  const bool may_be_unread = oldest->sent > owner_->read_;
  if (may_be_unread && (!oldest->receiver || !owner_->all_read_locked(display_, kReadWait))) {
    const auto settled = oldest->last_use + kRebindSettle;
    if (Clock::now() < settled)
      std::this_thread::sleep_until(settled);
  }
  set_keysym(display_, oldest->keycode, keysym, mapping.per_keycode);
  XSync(display_, False);
  oldest->keysym = keysym;
  oldest->last_use = Clock::now();
  return oldest->keycode;
}

void ScratchKeymap::drop_stale_locked(Display* display) {
  if (bindings_.empty())
    return;
  // Someone else may have reloaded the keymap since (a layout switch does): a keycode that no
  // longer holds our keysym is not ours to use or to undo.
  const auto [lowest, highest] =
      std::minmax_element(bindings_.begin(), bindings_.end(),
                          [](const Binding& a, const Binding& b) { return a.keycode < b.keycode; });
  const KeyboardMapping mapping =
      read_mapping(display, static_cast<int>(lowest->keycode), static_cast<int>(highest->keycode));
  std::erase_if(bindings_, [&mapping](const Binding& binding) {
    return !mapping.keysyms || mapping.per_keycode < 1 ||
           mapping.at(binding.keycode, 0) != binding.keysym;
  });
}

void ScratchKeymap::restore_locked() {
  // With no binding left, no unread key depends on the keymap any more.
  read_ = sent_;
  receivers_.clear();
  if (bindings_.empty())
    return;
  const DisplayHandle display(XOpenDisplay(display_name_.c_str()));
  if (display) {
    ErrorTrap trap(display.get());
    drop_stale_locked(display.get());
    for (const auto& binding : bindings_)
      set_keysym(display.get(), binding.keycode, NoSymbol, 1);
    (void)trap.take_error();  // a keycode gone with the server's keymap needs nothing
  }
  bindings_.clear();
}

void ScratchKeymap::restore_now() {
  std::lock_guard guard(lock_);
  restore_locked();
}

std::vector<unsigned> ScratchKeymap::bound_keycodes() {
  std::lock_guard guard(lock_);
  std::vector<unsigned> keycodes;
  for (const auto& binding : bindings_)
    keycodes.push_back(binding.keycode);
  return keycodes;
}

void ScratchKeymap::start_restorer_locked() {
  if (restorer_started_)
    return;
  restorer_started_ = true;
  // Lives as long as the process, like the bindings it looks after.
  std::thread([this] { restorer_loop(); }).detach();
}

void ScratchKeymap::restorer_loop() {
  std::unique_lock guard(lock_);
  int tries = 0;
  for (;;) {
    if (bindings_.empty()) {
      tries = 0;
      changed_.wait(guard);
      continue;
    }
    const auto due = idle_since_ + kRestoreDelay;
    if (Clock::now() < due) {
      changed_.wait_until(guard, due);
      continue;
    }
    const bool confirmable_unread =
        std::any_of(bindings_.begin(), bindings_.end(),
                    [this](const Binding& b) { return b.receiver && b.sent > read_; });
    if (confirmable_unread && ++tries <= kRestoreTries) {
      // Undone under a receiver still reading, the bindings would turn its keys into nothing.
      const DisplayHandle display(XOpenDisplay(display_name_.c_str()));
      bool read = false;
      if (display) {
        ErrorTrap trap(display.get());
        read = all_read_locked(display.get(), kRestoreDelay);
        (void)trap.take_error();
      }
      if (!read && display) {
        idle_since_ = Clock::now();
        continue;
      }
    }
    tries = 0;
    restore_locked();
  }
}

}  // namespace ostrel::x11
