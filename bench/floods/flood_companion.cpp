/*
 * Launches the program in a temporary home and lets the constructor return only once a test client
 * has synced with it; destruction ends the process before deleting its files. The helpers around
 * it sample memory on a thread of their own, spread connection set-up over several threads and
 * query a socket without blocking.
 */
#include "flood_companion.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "private_home.hpp"
#include "support/process_memory.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel::bench {

using namespace std::chrono_literals;

FloodCompanion::FloodCompanion(const std::string& program, const std::string& prefix,
                               const std::string& layout, const std::string& display,
                               const std::string& bus) {
  port_ = testing::free_tcp_port();
  const auto home = make_private_home(prefix, port_, layout);
  root_ = home.root;
  pid_ = start_in_home(home, program, true, [&display, &bus] {
    ::setenv("DISPLAY", display.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
  });
  // Up to 120 tries with 500 ms pauses: at least a minute before giving up.
  for (int attempt = 0; attempt < 120; ++attempt) {
    try {
      testing::WsTestClient probe(port_);
      probe.sync();
      return;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(500ms);
    }
  }
  throw std::runtime_error("the companion did not start");
}

FloodCompanion::~FloodCompanion() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

// The thread is the last member declared, so the flag and peak it uses are initialised before it
// starts. A spike between two samples, 10 ms apart, can be missed.
RssPeak::RssPeak(pid_t pid)
    : thread_([this, pid] {
        while (!stop_) {
          peak_ = std::max(peak_.load(), testing::rss_mib(pid));
          std::this_thread::sleep_for(10ms);
        }
      }) {}

double RssPeak::finish() {
  stop_ = true;
  // The destructor calls this again after an explicit call; the second finds nothing to join.
  if (thread_.joinable())
    thread_.join();
  return peak_.load();
}

void start_flooders(std::size_t count, const std::function<void(std::size_t)>& start) {
  std::vector<std::thread> threads;
  const std::size_t thread_count = 8;
  for (std::size_t t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      // Thread t takes t, t + 8, t + 16 and so on, so no index is run twice and callers may fill
      // slot i without a lock.
      for (std::size_t i = t; i < count; i += thread_count) {
        try {
          start(i);
        } catch (const std::exception&) {
        }
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
}

bool still_open(const testing::RawWsClient& device) {
  pollfd polled{device.fd(), POLLRDHUP, 0};
  if (::poll(&polled, 1, 0) < 0)
    return false;
  return (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

}  // namespace ostrel::bench
