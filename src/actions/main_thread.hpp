#pragma once
// Running an operation on the main thread from a task and awaiting its result.

#include <functional>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

// Hands the job to the shell's main thread (it runs at once when the initiating thread is the
// main thread) and resumes the awaiting task on its own executor with the job's result. No
// thread waits meanwhile. Failures: "Main thread dispatch failed: {}" when the shell cannot
// take the job, "Main thread result recv failed: {}" when the job was dropped without running.
// `app` must outlive the wait.
Task<Status> call_on_main_thread(AppHandle& app, std::function<Status()> job);

}  // namespace ostrel
