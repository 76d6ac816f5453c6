#pragma once
// A pasteboard operation on the blocking pool, awaited by a task. A job that fails abnormally
// (it throws) becomes an error with the runtime's description instead.

#include <exception>
#include <string>
#include <type_traits>

#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

template <class F>
Task<Expected<std::invoke_result_t<F>, std::string>> run_pasteboard_job(F job) {
  using R = std::invoke_result_t<F>;
  return run_blocking([job = std::move(job)]() mutable -> Expected<R, std::string> {
    try {
      return job();
    } catch (const std::exception& failure) {
      return fail(std::string("task panicked: ") + failure.what());
    } catch (...) {
      return fail("task panicked");
    }
  });
}

}  // namespace ostrel
