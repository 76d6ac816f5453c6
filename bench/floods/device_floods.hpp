#pragma once
// Floods from one hostile device against a running companion, each beside a well-behaved
// device: the companion's peak resident memory while it lasts and how long the other device
// waits for its answer.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::bench {

struct FloodRow {
  std::string name;
  double rss_before_mib = 0;
  double rss_peak_mib = 0;
  double rss_after_mib = 0;        // once the flood is over and its work has ended
  std::optional<double> other_ms;  // none: the other device was not served
  bool alive = true;               // the companion still runs
};

// The clipboard, press and one-message floods against the companion at `port` (process
// `pid`); `press_button` is the press payload of a saved macro whose step waits a few seconds.
std::vector<FloodRow> device_port_floods(std::uint16_t port, pid_t pid,
                                         const std::string& press_button);

// Idle connections that never read, against an audio server of this process with a private
// PulseAudio; the other device is a real one asking for a stream.
FloodRow audio_port_flood();

void print_flood_rows(const std::vector<FloodRow>& rows);

}  // namespace ostrel::bench
