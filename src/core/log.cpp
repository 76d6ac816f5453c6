#include "core/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "core/process_wide.hpp"

namespace ostrel {

namespace {
std::mutex& stderr_lock() {
  static ProcessWide<std::mutex> lock;
  return lock.get();
}
}  // namespace

void write_log(std::string_view level, std::string_view target, std::string_view message) {
  if (level == "debug")
    return;
  std::string line;
  line.reserve(target.size() + message.size() + 4);
  line.append("[").append(target).append("] ").append(message).append("\n");
  std::lock_guard guard(stderr_lock());
  // One write call per line; a short or failed write is not the caller's concern.
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

}  // namespace ostrel
