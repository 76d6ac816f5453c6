#pragma once
// The application handle of a run without a window: events reach the core's own listeners
// only, and main-thread jobs run on the thread that waits in `run`.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "core/app_handle.hpp"

namespace ostrel {

class HeadlessApp final : public AppHandle {
 public:
  HeadlessApp(int argc, char** argv);

  std::string identifier() const override;
  std::string version() const override;
  Status emit(std::string_view event, std::string payload_json) override;
  ListenerId listen(std::string event, Listener listener) override;
  void unlisten(ListenerId id) override;
  Status run_on_main_thread(std::function<void()> job) override;
  Status show_main_window() override { return {}; }
  Status hide_to_background() override { return {}; }
  Status refresh_tray() override { return {}; }

  // Runs main-thread jobs until SIGINT or SIGTERM; returns the exit code.
  int run();

 private:
  std::mutex listeners_lock_;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
  ListenerId next_id_ = 1;

  std::mutex jobs_lock_;
  std::condition_variable jobs_ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
};

}  // namespace ostrel
