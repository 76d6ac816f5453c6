#pragma once
// Where a received file is saved: "<Downloads>/Ostrel/<name>", or "<stem> (N).<ext>" when the
// name is taken; written first under a ".part" staging name beside it.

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

}  // namespace ostrel
