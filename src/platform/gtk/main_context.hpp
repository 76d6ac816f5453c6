#pragma once
// Work handed to the GTK main thread from other threads.

#include <functional>

namespace ostrel {

// Queues `job` on the default main context: it runs on the thread that iterates that context
// (the GTK main thread), never on the caller's. GLib's own invoke would run it right here
// whenever no thread holds the context at that moment (before the main loop runs, after it
// ends, between a test's pumps), and GTK and WebKit may only be touched on the main thread.
void post_to_main_context(std::function<void()> job);

}  // namespace ostrel
