#pragma once
// The running program's executable file: finding it, replacing it, starting it anew.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace ostrel {

// /proc/self/exe resolved. Once the file has been replaced on disk the kernel names it
// "<path> (deleted)"; the path without that suffix is returned, since it now holds the new
// program.
Expected<std::filesystem::path, std::string> current_executable_path();

// This process's command line as it was started (/proc/self/cmdline), program name first.
Expected<std::vector<std::string>, std::string> original_arguments();

// Replaces `target` with `bytes` in one step: the new file is written beside it with the old
// file's permissions, flushed to disk, then renamed over it. A running program keeps its own
// (now unlinked) image, so replacing the running executable is safe.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes);

// Replaces this process's image by the program file at current_executable_path() with the
// original arguments. Exec'ing /proc/self/exe would start the old, replaced image again.
// Descriptors above 2 are closed on exec so the new image can bind its ports again. Returns
// only on failure.
Status restart_process();

}  // namespace ostrel
