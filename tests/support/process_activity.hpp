#pragma once
// Whether a process, or one it started, still has work in hand: for tests that wait for a
// window to finish what it was given, on a machine so busy that a runnable process can wait
// longer for its turn than any quiet period a test would choose.

#include <sys/types.h>

namespace ostrel::testing {

// True while a thread of `root` or of a process below it (children, their children, …) is
// running or waiting to run; false when all of them sleep, or `root` is gone.
bool process_tree_runnable(pid_t root);

}  // namespace ostrel::testing
