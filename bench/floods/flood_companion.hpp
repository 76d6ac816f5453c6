#pragma once
// The program users run, for the floods of many connections: a home, configuration and
// runtime folder of its own on a given X display and session bus; the highest resident memory
// of a process while it is watched; many flooders set going at once; whether it still holds a
// flooder's connection; and the milliseconds a wait took.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/raw_ws_client.hpp"

namespace ostrel::bench {

class FloodCompanion {
 public:
  // Starts `program` hidden with `layout` saved, and waits until a device is served; throws
  // std::runtime_error when it never is. `prefix` names its folder under /tmp.
  FloodCompanion(const std::string& program, const std::string& prefix, const std::string& layout,
                 const std::string& display, const std::string& bus);
  ~FloodCompanion();
  FloodCompanion(const FloodCompanion&) = delete;
  FloodCompanion& operator=(const FloodCompanion&) = delete;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path root_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

class RssPeak {
 public:
  explicit RssPeak(pid_t pid);
  ~RssPeak() { finish(); }
  RssPeak(const RssPeak&) = delete;
  RssPeak& operator=(const RssPeak&) = delete;
  // Stops watching; the peak in MiB.
  double finish();

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// Runs `start(i)` for each i below `count`, on eight threads at once; an exception ends
// that one flooder only.
void start_flooders(std::size_t count, const std::function<void(std::size_t)>& start);

// Whether the companion still holds this connection: it has neither closed nor reset it,
// whatever it sent before that is still unread here.
bool still_open(const testing::RawWsClient& device);

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace ostrel::bench
