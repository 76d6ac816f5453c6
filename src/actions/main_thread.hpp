#pragma once
// Running an operation on the main thread from a runtime worker and waiting for its result.

#include <functional>

#include "core/app_handle.hpp"
#include "core/expected.hpp"

namespace ostrel {

// Hands the job to the shell's main thread and blocks the calling thread until it has run
// (at once when the caller already is the main thread). Failures: "Main thread dispatch
// failed: {}" when the shell cannot take the job, "Main thread result recv failed: {}" when
// the job was dropped without running.
Status call_on_main_thread(AppHandle& app, std::function<Status()> job);

}  // namespace ostrel
