#pragma once
// Where a received file is saved: "<Downloads>/Ostrel/<name>", or "<stem> (N).<ext>" when the
// name is taken; written first under a ".part" staging name beside it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// The name for attempt N (1: the name itself; 2 to 999: "<stem> (N).<ext>" or "<stem> (N)").
std::string numbered_name(std::string_view name, int number);

// "photo.jpg" -> "photo.jpg.part", "notes" -> "notes.part".
std::filesystem::path staging_path(const std::filesystem::path& target);

// The first numbered name in `folder` taken neither by a file nor by its staging file;
// none when all 999 are. Blocking (it looks at the folder).
std::optional<std::filesystem::path> free_target(const std::filesystem::path& folder,
                                                 std::string_view name);

// Marks an open staging file as this program's own (an extended attribute), and takes the mark
// off before it becomes the saved file: a staging file left by a program that was killed
// mid-upload is then told apart from a user's file ending in ".part". On a filesystem without
// user attributes the file stays unmarked (and is left alone).
void mark_own_staging(int fd);
void unmark_own_staging(int fd);

// Removes the marked staging files in `folder` (not following links); the number removed.
// Called at start, before any upload can begin. Blocking.
std::size_t remove_stale_staging(const std::filesystem::path& folder);

}  // namespace ostrel
