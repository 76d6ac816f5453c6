#pragma once
// What waits to reach the page, in the order emitted, and how much of it may wait. A device
// can make events far faster than the page runs their scripts (a press a few microseconds
// apart), so what waits is bounded, and only a few scripts are handed to the web view at a
// time: what the view has not run yet would otherwise pile up in its own queue instead.
//
// - Events the page never listens to ("trigger-macro", a device's press) are not posted.
// - Events whose payload is the whole state (the device list, the address, the audio outputs)
//   wait once: a newer one takes the waiting one's place.
// - A board switch or accent change right behind a waiting one of the same name replaces it:
//   the page ends in the same state, and a flood of them waits as one.
// - Past kMostWaiting events or kMostBytes, an event is dropped (one log line now and then),
//   unless the page would go wrong without it (a board, accent or sound change, the server's
//   state, the updater's progress, a tray request); those are few (a file write each, or the
//   user's doing) and go past the bound.

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class PageEventQueue {
 public:
  static constexpr std::size_t kMostWaiting = 1024;
  static constexpr std::size_t kMostBytes = 4 * 1024 * 1024;
  // Scripts handed to the web view that it has not run yet.
  static constexpr std::size_t kMostInPage = 16;
  static constexpr std::chrono::seconds kLogEvery{10};

  using Clock = std::chrono::steady_clock;

  // Whether the page is sent the event at all.
  static bool for_page(std::string_view event);

  // Adds the event (any thread); true when the caller must schedule a hand-over, false when
  // one is scheduled already or the event does not wait.
  bool push(std::string_view event, std::string payload_json);
  // A scheduled hand-over begins: later pushes schedule another.
  void begin_hand_over();
  // The next script to hand to the view; none when nothing waits or kMostInPage scripts are
  // in the view already (ran() then hands over the rest).
  std::optional<std::string> next();
  // The view has run (or failed to run) one script handed over.
  void ran();

  std::size_t waiting();

 private:
  struct Entry {
    std::string event;
    std::string script;
    bool whole_state = false;  // its newest payload waits in latest_
  };

  bool fits(std::size_t bytes) const;
  void count_drop(std::optional<std::string>& line);

  std::mutex lock_;
  std::deque<Entry> waiting_;
  std::map<std::string, std::string, std::less<>> latest_;
  std::size_t bytes_ = 0;
  std::size_t in_page_ = 0;
  bool scheduled_ = false;
  std::size_t dropped_ = 0;
  std::optional<Clock::time_point> last_line_;
};

}  // namespace ostrel
