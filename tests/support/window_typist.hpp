#pragma once
// A person at a private X server's keyboard and mouse, as the window under test sees them:
// clicks and keys through XTest, and what a rectangle of that window shows, read back from the
// server's pixels. The program's own timers and storage play no part.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace ostrel::testing {

struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class WindowTypist {
 public:
  // Opens its own connection to `display` (empty: $DISPLAY).
  explicit WindowTypist(const std::string& display = {});
  ~WindowTypist();
  WindowTypist(const WindowTypist&) = delete;
  WindowTypist& operator=(const WindowTypist&) = delete;

  bool ready() const;

  // Looks for the viewable top-level window with this title that is at least `min_width`
  // wide (a tray's fallback window may carry the same title) and gives it the keyboard, as
  // a click of a window manager would. False when there is none yet.
  bool attach(const std::string& title, int min_width);
  // Only looks the window up, leaving the keyboard where it is: for a second connection that
  // watches the window's pixels (giving the keyboard again toggles the window's focus, which
  // repaints all of it).
  bool find(const std::string& title, int min_width);
  int width() const;
  int height() const;
  // The process that owns the window, as it says itself (_NET_WM_PID); none when it does not.
  std::optional<pid_t> process() const;

  // Points and clicks the first button at (x, y) of the window.
  void click(int x, int y);
  // Turns the mouse wheel over (x, y): `clicks` notches down, or up when negative.
  void wheel(int x, int y, int clicks);
  // One press and release of the key that types `c` (a letter, digit, '.', '-', ' ', '\t' for
  // Tab or '\n' for Return), with Shift for capitals.
  void key(char c);
  // The keys named by their X keysyms ("Super_L", "Insert") pressed one after another and
  // released in reverse order, as a person holds a shortcut.
  void chord(const std::vector<std::string>& keysym_names);
  // Ctrl and the key that types `c` (a lower-case letter): a shortcut such as Ctrl+S.
  void control_key(char c);
  // Ctrl+A then BackSpace: the focused field emptied.
  void clear_field();
  // Every request sent so far has reached the server.
  void sync();

  // A hash of the window's pixels in `rect`; none when they could not be read.
  std::optional<std::uint64_t> pixels(const WindowRect& rect);
  // A hash of the whole window; none when it could not be read.
  std::optional<std::uint64_t> window_pixels();
  // How many different colours the rectangle shows, up to `enough`.
  std::size_t colours(const WindowRect& rect, std::size_t enough);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::testing
