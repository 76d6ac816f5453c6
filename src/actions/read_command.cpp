/*
 * Runs a command through run_and_capture_async under the limits its options give. A failed start
 * and a passed time limit both give nullopt, whereas a command that prints nothing gives an empty
 * string.
 */
#include "actions/read_command.hpp"

#include "platform/child_process.hpp"

namespace ostrel {

Task<std::optional<std::string>> run_read_command(std::string command, ReadCommandOptions options) {
  CaptureOptions capture;
  capture.capture_err = false;
  capture.limit = kReadCommandOutputLimit;
  capture.until_output_closes = true;
  capture.time_limit = options.time_limit;
  capture.poll_for_exit = options.poll_for_exit;
  auto ran =
      co_await run_and_capture_async({options.shell.string(), {"-c", std::move(command)}}, capture);
  if (!ran || ran->timed_out)
    co_return std::nullopt;
  co_return std::move(ran->out);
}

}  // namespace ostrel
