#pragma once
// An application handle for tests: records every event, window and tray call; listeners
// are called like the shell calls them; main-thread jobs run on one thread of its own.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_handle.hpp"

namespace ostrel::testing {

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class RecordingApp final : public AppHandle {
 public:
  RecordingApp();
  ~RecordingApp() override;

  std::string identifier() const override { return identifier_; }
  std::string version() const override { return std::string(kAppVersion); }
  Status emit(std::string_view event, std::string payload_json) override;
  ListenerId listen(std::string event, Listener listener) override;
  void unlisten(ListenerId id) override;
  Status run_on_main_thread(std::function<void()> job) override;
  Status show_main_window() override;
  Status hide_to_background() override;
  Status refresh_tray() override;

  void set_identifier(std::string identifier) { identifier_ = std::move(identifier); }
  // From now on every tray refresh fails with this text (it is still counted).
  void fail_tray_refreshes(std::string error);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> events_named(std::string_view name) const;
  // Forgets the events recorded so far (a test that measures memory).
  void forget_events();
  int tray_refreshes() const;
  int windows_shown() const;
  int hidden_to_background() const;
  bool on_main_thread() const { return std::this_thread::get_id() == main_.get_id(); }

 private:
  std::string identifier_{kBundleIdentifier};
  mutable std::mutex lock_;
  std::vector<RecordedEvent> events_;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
  ListenerId next_id_ = 1;
  int tray_refreshes_ = 0;
  std::string tray_error_;
  int windows_shown_ = 0;
  int hidden_ = 0;

  std::mutex jobs_lock_;
  std::condition_variable jobs_ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread main_;
};

}  // namespace ostrel::testing
