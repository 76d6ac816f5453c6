#include "platform/cloexec_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ostrel {

int open_cloexec_pipe(int ends[2]) {
  if (::pipe(ends) != 0)
    return errno;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return 0;
}

}  // namespace ostrel
