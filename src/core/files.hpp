#pragma once
// Blocking file helpers. Callers on the runtime run them on the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/expected.hpp"

namespace ostrel {

bool is_valid_utf8(std::string_view bytes);

// The whole file; bytes that are not UTF-8 are an error (like a read error).
Expected<std::string, IoError> read_utf8_file(const std::filesystem::path& path);

Expected<void, IoError> create_dirs(const std::filesystem::path& dir);

// Creates or truncates the file, writes all bytes and flushes them to disk.
Expected<void, IoError> write_file_synced(const std::filesystem::path& path,
                                          std::string_view bytes);

// Where a staged write failed: writing the staging file, or renaming it onto the target.
struct StagedWriteError {
  enum class Step { staging, committing } step;
  IoError error;
};

// Writes `bytes` to "<target>.tmp", flushes it to disk, then renames it onto `target`, so a
// reader (or a crash) sees the old or the new file, never a partial one. The rename is made
// durable too unless the caller flushes the folder itself (`flush_directory_of`).
enum class RenameFlush { now, by_caller };
Expected<void, StagedWriteError> write_file_staged(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   RenameFlush rename_flush = RenameFlush::now);

// Flushes the folder holding `target`, which makes a rename onto it durable.
void flush_directory_of(const std::filesystem::path& target);

}  // namespace ostrel
