#pragma once
// Blocking HTTPS GET with libcurl for the updater. Only https:// is allowed, also after
// redirects, and the server's certificate is always verified.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

struct HttpsOptions {
  // Trust anchors (PEM) given to libcurl in place of its built-in bundle file, for tests and
  // private mirrors; empty: the system's. Verification itself is never turned off.
  std::filesystem::path extra_ca_file;
  // Bodies larger than this are refused, whatever the server announces.
  std::uint64_t max_bytes = 64 * 1024;
};

struct HttpsProgress {
  // Once, when the response is known to be a success; the announced length when there is one.
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // For every piece of the body as it arrives.
  std::function<void(std::size_t chunk_length)> chunk;
};

// The whole body of a 2xx answer; every other outcome is an error text for the user.
Expected<std::string, std::string> https_get(std::string_view url, const HttpsOptions& options,
                                             const HttpsProgress& progress = {});

}  // namespace ostrel
