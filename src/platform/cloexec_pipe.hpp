#pragma once
// A pipe whose ends no child process inherits.

namespace ostrel {

// 0, or the error number.
int open_cloexec_pipe(int ends[2]);

}  // namespace ostrel
