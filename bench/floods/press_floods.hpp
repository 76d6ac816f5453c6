#pragma once
// Press floods from one host against a running companion: connections that press a saved
// macro as fast as their sockets take it, while a device of another host presses a button of
// its own and asks for the clipboard every half second. Each row gives the companion's memory
// before, at its peak and once quiet, and the other device's slowest answers meanwhile.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::bench {

// How the other device was answered: the slowest answer, and how many of its requests were
// answered (within 10 s) of how many it made.
struct Answers {
  double slowest_ms = 0;
  int answered = 0;
  int asked = 0;
};

struct PressFloodRow {
  std::string name;
  std::uint64_t presses = 0;
  double rss_before_mib = 0;
  double rss_peak_mib = 0;
  double rss_after_mib = 0;  // once the flood and its runs are over
  Answers press;
  Answers clip_get;
  bool alive = true;
};

// The saved buttons the floods press, each as ",{…}" to append to a page's buttons.
std::string press_flood_buttons();

// The floods, one after another, or only the one at index `only`; `scale` scales how long each
// presses (1: 40 s and 60 s of page-step presses, 30 s of presses of a macro that waits 60 s).
std::vector<PressFloodRow> press_floods(std::uint16_t port, pid_t pid, double scale = 1.0,
                                        std::optional<std::size_t> only = std::nullopt);

void print_press_flood_rows(const std::vector<PressFloodRow>& rows);

}  // namespace ostrel::bench
