#pragma once
// A process and the processes below it, read from /proc: for benches that add up what the
// program's tree uses, and for tests that wait for a window to finish what it was given, on a
// machine so busy that a runnable process can wait longer for its turn than any quiet period a
// test would choose.

#include <sys/types.h>

#include <vector>

namespace ostrel::testing {

// `root`, then every process below it (children, their children, …). Processes come and go
// while /proc is read: one that ends meanwhile may be missing.
std::vector<pid_t> process_tree(pid_t root);

// True while a thread of a process in `root`'s tree is running or waiting to run; false when
// all of them sleep, or `root` is gone.
bool process_tree_runnable(pid_t root);

}  // namespace ostrel::testing
