#pragma once
// One connection to the X server kept for every key sequence, with the keyboard description
// read on it. Opening a connection, querying its extensions and reading the keyboard cost a
// dozen round trips to the server, each a wait on a busy machine, before the first key of a
// press could go out; now a sequence costs one round trip, which also brings the server's
// news of a changed keyboard, and the description is read again only then.

#include <mutex>
#include <string>
#include <vector>

#include "core/expected.hpp"
#include "platform/linux/x11_handles.hpp"
#include "platform/linux/xlib.hpp"

namespace ostrel::x11 {

class KeyboardConnection {
 public:
  // What one key sequence uses; the connection is its own until this is dropped.
  class Use {
   public:
    Display* display() const { return owner_->display_.get(); }
    XkbDescPtr keyboard() const { return owner_->keyboard_.get(); }
    int group() const { return owner_->group_; }
    // Asks the server for the group in use; what it sent before answering comes along, a
    // keyboard changed by another program included, and the description is read again then.
    // The sequence's one round trip before its keys.
    Expected<void> update_keyboard() { return owner_->update_keyboard(); }
    // The keymap was changed on this connection (a spare keycode bound): read it again
    // before the next sequence uses it.
    void keymap_changed() { owner_->stale_ = true; }

   private:
    friend class KeyboardConnection;
    Use(KeyboardConnection& owner, std::unique_lock<std::mutex> guard)
        : owner_(&owner), guard_(std::move(guard)) {}
    KeyboardConnection* owner_;
    std::unique_lock<std::mutex> guard_;
  };

  static KeyboardConnection& instance();
  KeyboardConnection() = default;  // the process-wide one is instance()

  // The connection to the display named by DISPLAY, opened (again) when there is none, it
  // names another display, or its server has gone. Errors are the synthesizer's texts.
  Expected<Use> use();

 private:
  Expected<void> open(const std::string& name);
  Expected<void> update_keyboard();
  void forget();
  bool server_gone() const;
  bool take_keyboard_news();
  bool read_keyboard();

  std::mutex lock_;
  DisplayHandle display_;
  std::vector<DisplayHandle> lost_;
  std::string name_;
  KeyboardDescHandle keyboard_;
  int xkb_event_base_ = 0;
  int group_ = 0;
  bool stale_ = true;
};

}  // namespace ostrel::x11
