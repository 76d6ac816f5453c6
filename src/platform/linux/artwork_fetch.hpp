#pragma once
// The cover a player names by URL. The URL comes from another program and the server it
// names is outside input: reads are bounded in size and time, and only regular files and
// http(s) are read.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

struct ArtworkFetchLimits {
  std::size_t max_bytes = 8 * 1024 * 1024;
  std::chrono::milliseconds time_limit{4000};
};

// The bytes of a file:// URL (a regular file) or an http(s) URL (redirects to http(s) only).
// Nothing for other schemes, on any failure, when larger than `max_bytes` or slower than
// `time_limit`. Blocking.
std::optional<std::string> fetch_artwork(std::string_view url,
                                         const ArtworkFetchLimits& limits = {});

// Changes when what the URL names may have changed: the URL, and for a file its size, time and
// inode (players may write each cover to the same file). Cheap: no content is read.
std::string artwork_cache_key(std::string_view url);

}  // namespace ostrel
