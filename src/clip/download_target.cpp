/*
 * Picks a free name for a received file and manages the temporary file beside it. Names are tried
 * in numbered order, and one counts as free only if its staging name is free too. An extended
 * attribute marks staging files, which lets the cleanup delete marked leftovers and pass over
 * other files with the same suffix.
 */
#include "clip/download_target.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "core/product.hpp"
#include "core/unique_fd.hpp"

namespace ostrel {

namespace {

// The attribute's name carries the program's identifier: no other program sets it.
const std::string& staging_mark() {
  static const std::string name = "user." + std::string(kBundleIdentifier) + ".staging";
  return name;
}

constexpr std::string_view kStagingSuffix = ".part";

}  // namespace

// Only the last dot splits the name: "a.tar.gz" with 2 gives "a.tar (2).gz". A leading dot starts
// no extension, so ".profile" gives ".profile (2)".
std::string numbered_name(std::string_view name, int number) {
  if (number <= 1)
    return std::string(name);
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  std::string stem(has_extension ? name.substr(0, dot) : name);
  if (stem.empty())
    stem = "file";
  std::string numbered = stem + " (" + std::to_string(number) + ")";
  if (has_extension)
    numbered += "." + std::string(name.substr(dot + 1));
  return numbered;
}

std::filesystem::path staging_path(const std::filesystem::path& target) {
  std::filesystem::path staging = target;
  staging += std::string(kStagingSuffix);
  return staging;
}

std::optional<std::filesystem::path> free_target(const std::filesystem::path& folder,
                                                 std::string_view name) {
  for (int number = 1; number <= 999; ++number) {
    const auto candidate = folder / numbered_name(name, number);
    std::error_code ignored;
    // The link itself is examined, not its target, so a dangling link still occupies its name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ignored)) &&
        !std::filesystem::exists(std::filesystem::symlink_status(staging_path(candidate), ignored)))
      return candidate;
  }
  return std::nullopt;
}

void mark_own_staging(int fd) {
  (void)::fsetxattr(fd, staging_mark().c_str(), "1", 1, 0);
}

void unmark_own_staging(int fd) {
  (void)::fremovexattr(fd, staging_mark().c_str());
}

// Errors come back through `error` instead of being thrown: a missing folder gives 0, and a
// failure midway ends the loop with the count so far.
std::size_t remove_stale_staging(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const auto& path = it->path();
    if (!path.filename().string().ends_with(kStagingSuffix))
      continue;
    // Opened without following a link, so the mark read is the file's own.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Links and unreadable files fail to open and are skipped; the non-blocking flag keeps a named
    // pipe from stalling the scan.
    if (!fd.valid())
      continue;
    char value = 0;
    // Must match the single byte "1" that `mark_own_staging` writes; a file without the attribute
    // returns -1 and stays.
    if (::fgetxattr(fd.get(), staging_mark().c_str(), &value, 1) != 1 || value != '1')
      continue;
    if (::unlink(path.c_str()) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace ostrel
