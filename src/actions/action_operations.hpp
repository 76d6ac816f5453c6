#pragma once
// The operations a button action ends in. The program wires the real ones once at start;
// tests may wire their own.

#include <functional>
#include <string>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/runtime.hpp"

namespace ostrel {

struct ActionOperations {
  // Key synthesis, each run on the main thread and awaited.
  std::function<Task<Status>(AppHandle&, const std::string& shortcut)> run_shortcut;
  std::function<Task<Status>(AppHandle&, const std::string& action)> press_media_key;
  std::function<Task<Status>(AppHandle&, const std::string& text)> type_text;
  // Blocking; run on the blocking pool.
  std::function<Status(float level)> set_system_volume;
  std::function<Task<void>(float level)> broadcast_master_volume;
  std::function<Status(const std::string& path)> open_application;
  std::function<Task<Status>(std::string command)> run_shell_command;
  std::function<Status(const std::string& url)> open_external_link;
  std::function<Status(const std::string& action)> run_system_action;
  std::function<Task<Status>(std::string name)> run_apple_shortcut;
  std::function<Status(const std::string& file)> play_sound;
};

// Process-wide; the program fills it in before the first button runs.
ActionOperations& action_operations();

}  // namespace ostrel
