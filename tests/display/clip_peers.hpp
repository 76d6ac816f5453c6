#pragma once
// The other side of clipboard sharing in the display suite: a raw HTTP client on the blob
// endpoint and xclip as another program on the same X clipboard. GTK serves and requests the
// clipboard on this test's thread, so every wait here keeps its main loop running.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace ostrel::testing {

// Runs ready main-loop sources, or waits a moment for one.
void pump_main_loop_once();

// Runs the main loop until the future is ready (false when it never became so).
template <class T>
bool pump_until_ready(std::future<T>& future,
                      std::chrono::seconds patience = std::chrono::seconds(90)) {
  const auto give_up = std::chrono::steady_clock::now() + patience;
  while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    pump_main_loop_once();
  }
  return true;
}

// `work` on another thread while the main loop runs here.
template <class F>
auto while_pumping(F work) {
  auto future = std::async(std::launch::async, std::move(work));
  pump_until_ready(future);
  return future.get();
}

// Everything the endpoint answered to these bytes (the peer's sending side is shut down
// after them unless `keep_open`), until it closed the connection.
std::string http_exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                          bool keep_open = false);

// The body of an answer, and its status line.
std::string http_body(const std::string& answer);
std::string http_status_line(const std::string& answer);

// xclip owning the clipboard with `file`'s bytes as `target`, until the object goes.
class XclipOwner {
 public:
  XclipOwner(const std::filesystem::path& file, const std::string& target);
  ~XclipOwner();
  XclipOwner(const XclipOwner&) = delete;
  XclipOwner& operator=(const XclipOwner&) = delete;

 private:
  int pid_ = -1;
};

// What xclip reads from the clipboard as `target` (served by this process's main loop).
std::string xclip_read(const std::string& target);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace ostrel::testing
