// Program entry: prepare the process, then hand the main thread to the shell for good.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "platform/child_process.hpp"
#include "platform/freed_memory.hpp"

namespace {

// Standard descriptors that are closed are reopened on /dev/null, so that no file we open
// later lands on descriptor 0, 1 or 2.
void reopen_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  reopen_closed_standard_descriptors();
  ostrel::keep_freed_buffers_for_reuse();
  // The toolkit and the web engine read their switches once: set before any thread starts.
  ostrel::set_own_engine_variables();
  std::signal(SIGPIPE, SIG_IGN);
  // The main thread keeps the program's name: ps, top and ss show it for the whole process.
  std::vector<std::string> args(argv, argv + argc);
  const int code = ostrel::run(std::move(args));
  // Tasks, sessions and threads end with the process; nothing is stopped first.
  std::fflush(nullptr);
  ::_exit(code);
}
