/*
 * An application handle without a window: other threads queue jobs, and the thread inside run
 * takes them in order until SIGINT or SIGTERM arrives. Events bypass that queue and reach their
 * listeners directly on the thread that emits them. Listeners and jobs have separate locks, and
 * neither is held while a callback runs.
 */
#include "app/headless_app.hpp"

#include <csignal>
#include <thread>
#include <vector>

namespace ostrel {

namespace {
sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

// Blocked before any other thread exists, so every thread inherits the mask and only the
// waiter in `run` receives them.
HeadlessApp::HeadlessApp(int /*argc*/, char** /*argv*/) {
  sigset_t set = stop_signal_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string HeadlessApp::identifier() const {
  return std::string(kBundleIdentifier);
}
std::string HeadlessApp::version() const {
  return std::string(kAppVersion);
}

Status HeadlessApp::emit(std::string_view event, std::string payload_json) {
  // Listeners are copied out and called after the lock is released, so one may call listen or
  // unlisten without deadlock. One removed during an emit may still get that event.
  std::vector<Listener> matching;
  {
    std::lock_guard guard(listeners_lock_);
    for (const auto& [id, entry] : listeners_) {
      if (entry.first == event)
        matching.push_back(entry.second);
    }
  }
  for (const auto& listener : matching)
    listener(payload_json);
  return {};
}

AppHandle::ListenerId HeadlessApp::listen(std::string event, Listener listener) {
  std::lock_guard guard(listeners_lock_);
  ListenerId id = next_id_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(listener)));
  return id;
}

void HeadlessApp::unlisten(ListenerId id) {
  std::lock_guard guard(listeners_lock_);
  listeners_.erase(id);
}

Status HeadlessApp::run_on_main_thread(std::function<void()> job) {
  {
    std::lock_guard guard(jobs_lock_);
    // Refused once stopping, since the loop may already have ended and the job would stay in the
    // queue.
    if (stopping_)
      return fail("main thread has stopped");
    jobs_.push_back(std::move(job));
  }
  jobs_ready_.notify_one();
  return {};
}

int HeadlessApp::run() {
  const sigset_t stop_signals = stop_signal_set();
  std::jthread signal_waiter([this, stop_signals] {
    int received = 0;
    sigwait(&stop_signals, &received);
    {
      // Setting the flag under the lock keeps the loop from missing the wake-up between its test
      // and its sleep.
      std::lock_guard guard(jobs_lock_);
      stopping_ = true;
    }
    jobs_ready_.notify_one();
  });
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock guard(jobs_lock_);
      jobs_ready_.wait(guard, [this] { return stopping_ || !jobs_.empty(); });
      // An empty queue after the wait means stopping, so jobs accepted before the signal still run
      // first.
      if (jobs_.empty())
        break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock, so a job can post another.
    job();
  }
  return 0;
}

}  // namespace ostrel
