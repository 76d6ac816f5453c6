#include "support/process_memory.hpp"

#include <unistd.h>

#include <fstream>
#include <string>

namespace ostrel::testing {

long status_kib(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field))
      return std::stol(line.substr(field.size()));
  }
  return -1;
}

long rss_kib(pid_t pid) {
  return status_kib(pid, "VmRSS:");
}

long rss_kib() {
  return rss_kib(::getpid());
}

double rss_mib(pid_t pid) {
  const long kib = rss_kib(pid);
  return kib > 0 ? static_cast<double>(kib) / 1024.0 : 0;
}

long peak_rss_kib() {
  return status_kib(::getpid(), "VmHWM:");
}

void reset_peak_rss() {
  reset_peak_rss(::getpid());
}

void reset_peak_rss(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

}  // namespace ostrel::testing
