#pragma once
// A condition that tasks wait for without polling: another thread makes it true and calls
// notify_all(). A waiter checks the condition under the same lock that notify_all() takes,
// so a change followed by notify_all() is never missed.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "core/runtime.hpp"

namespace ostrel {

class TaskCondition {
 public:
  TaskCondition();
  // Completes once `holds()` is true: at once, or after a notify_all() that finds it true.
  // Cancelling the waiting task ends the wait with operation_aborted.
  Task<void> wait_until(std::function<bool()> holds);
  // From any thread, after making a waited-for condition true. Never resumes a waiter inline.
  void notify_all();
  // How many tasks wait now.
  std::size_t waiting() const;

  struct Shared;

 private:
  // Shared with pending waits, which may be cancelled after the object is gone.
  std::shared_ptr<Shared> shared_;
};

}  // namespace ostrel
