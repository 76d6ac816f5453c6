#include "support/recording_app.hpp"

namespace ostrel::testing {

RecordingApp::RecordingApp() {
  main_ = std::thread([this] {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock guard(jobs_lock_);
        jobs_ready_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty())
          return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  });
}

RecordingApp::~RecordingApp() {
  {
    std::lock_guard guard(jobs_lock_);
    stopping_ = true;
  }
  jobs_ready_.notify_one();
  main_.join();
}

Status RecordingApp::emit(std::string_view event, std::string payload_json) {
  std::vector<Listener> matching;
  {
    std::lock_guard guard(lock_);
    events_.push_back({std::string(event), payload_json});
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event)
        matching.push_back(entry.second);
    }
  }
  for (const auto& listener : matching)
    listener(payload_json);
  return {};
}

AppHandle::ListenerId RecordingApp::listen(std::string event, Listener listener) {
  std::lock_guard guard(lock_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void RecordingApp::unlisten(ListenerId id) {
  std::lock_guard guard(lock_);
  listeners_.erase(id);
}

Status RecordingApp::run_on_main_thread(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return {};
  }
  // Notified under the lock: once the job is taken it may finish what the test waits for, and
  // the test may then destroy this object, condition variable and all.
  std::lock_guard guard(jobs_lock_);
  jobs_.push_back(std::move(job));
  jobs_ready_.notify_one();
  return {};
}

Status RecordingApp::show_main_window() {
  std::lock_guard guard(lock_);
  ++windows_shown_;
  return {};
}

Status RecordingApp::hide_to_background() {
  std::lock_guard guard(lock_);
  ++hidden_;
  return {};
}

Status RecordingApp::refresh_tray() {
  std::lock_guard guard(lock_);
  ++tray_refreshes_;
  if (!tray_error_.empty())
    return fail(tray_error_);
  return {};
}

void RecordingApp::fail_tray_refreshes(std::string error) {
  std::lock_guard guard(lock_);
  tray_error_ = std::move(error);
}

std::vector<RecordedEvent> RecordingApp::events() const {
  std::lock_guard guard(lock_);
  return events_;
}

void RecordingApp::forget_events() {
  std::lock_guard guard(lock_);
  std::vector<RecordedEvent>().swap(events_);
}

std::vector<RecordedEvent> RecordingApp::events_named(std::string_view name) const {
  std::lock_guard guard(lock_);
  std::vector<RecordedEvent> found;
  for (const auto& event : events_) {
    if (event.name == name)
      found.push_back(event);
  }
  return found;
}

int RecordingApp::tray_refreshes() const {
  std::lock_guard guard(lock_);
  return tray_refreshes_;
}

int RecordingApp::windows_shown() const {
  std::lock_guard guard(lock_);
  return windows_shown_;
}

int RecordingApp::hidden_to_background() const {
  std::lock_guard guard(lock_);
  return hidden_;
}

}  // namespace ostrel::testing
