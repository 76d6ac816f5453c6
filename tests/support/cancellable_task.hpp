#pragma once
// Runs an endless task on the shared runtime for the length of a test: destroying the object
// cancels the task at its next wait and waits until it has ended.

#include <future>

#include "core/runtime.hpp"

namespace ostrel::testing {

class CancellableTask {
 public:
  explicit CancellableTask(Task<void> task);
  ~CancellableTask();
  CancellableTask(const CancellableTask&) = delete;
  CancellableTask& operator=(const CancellableTask&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::future<void> ended_;
};

}  // namespace ostrel::testing
