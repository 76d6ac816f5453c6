#pragma once
// Keeps the page's keys and mouse buttons in the order they were given. The web view hands
// key presses to the page one at a time, each once the page has handled the one before, and
// mouse events one at a time too, a button once the page has handled the pointer motion
// before it; the two queues know nothing of each other. So a click on another field while
// the page still works through typed keys moved the focus first and the remaining characters
// landed in the field clicked; and keys typed right after a click, while the click still
// waited behind pointer motion, landed in the field that had the focus before. Here a mouse
// button event waits until the page has seen every key press the view was given before it,
// and a key event until the page has seen every button change given before it (both counted
// by a script in a world of its own), or until the page has made no progress on them for a
// while. Pointer motion keeps its place among the events waiting.

#include <webkit2/webkit2.h>

#include <memory>

namespace ostrel {

class InputOrder {
 public:
  // The script that counts the page's key presses and button changes and the world it runs
  // in, to be added to the view's content manager before the page loads.
  static WebKitUserScript* counting_script(const char* const* allowed_uris);

  explicit InputOrder(WebKitWebView* view);
  ~InputOrder();
  InputOrder(const InputOrder&) = delete;
  InputOrder& operator=(const InputOrder&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostrel
