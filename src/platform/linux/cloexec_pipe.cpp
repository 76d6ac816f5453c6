#include "platform/cloexec_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

int open_cloexec_pipe(int ends[2]) {
  // Atomic: a child started by another thread at the same time never inherits an end.
  return ::pipe2(ends, O_CLOEXEC) == 0 ? 0 : errno;
}

}  // namespace ostrel
