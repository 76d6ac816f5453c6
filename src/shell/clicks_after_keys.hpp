#pragma once
// Keeps a click on the page behind the keys typed before it. The web view hands key presses
// to the page one at a time, each once the page has handled the one before, while a click
// goes at once: a click on another field while the page still works through typed keys
// moves the focus first, and the remaining characters land in the field clicked. So a mouse
// button event waits here until the page has seen every key press the view was given before
// it (counted by a script in a world of its own), or until the page has made no progress on
// them for a while.

#include <webkit2/webkit2.h>

#include <memory>

namespace ostrel {

class ClicksAfterKeys {
 public:
  // The script that counts the page's key presses and the world it runs in, to be added to
  // the view's content manager before the page loads.
  static WebKitUserScript* counting_script(const char* const* allowed_uris);

  explicit ClicksAfterKeys(WebKitWebView* view);
  ~ClicksAfterKeys();
  ClicksAfterKeys(const ClicksAfterKeys&) = delete;
  ClicksAfterKeys& operator=(const ClicksAfterKeys&) = delete;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace ostrel
