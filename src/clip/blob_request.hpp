#pragma once
// The head of one blob request ("GET /blob/<id>" or "PUT /blob/<id>"), read by hand: the
// endpoint shares the WebSocket port and serves one request per connection.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace ostrel {

// A failed request: the status code and the `error` text answered.
struct HttpFailure {
  std::uint16_t code = 500;
  std::string text;
};

struct BlobRequest {
  std::string method;
  std::string id;                               // the path after "/blob/", cut before "?"
  std::optional<std::uint64_t> content_length;  // the last Content-Length, when it parsed
  std::string body_prefix;                      // bytes read after the head
};

inline constexpr std::size_t kBlobReadChunk = 1024;
// Without the end of the head among this many bytes, the request is refused.
inline constexpr std::size_t kMaxBlobHead = 16 * 1024;

// Where the head ends (the position of CR LF CR LF) in what was read so far; a failure
// (431) once the buffer holds more than 16 KiB without it; nothing while more may come.
Expected<std::optional<std::size_t>, HttpFailure> find_blob_head_end(std::string_view buffer);

// The request from the bytes before the end marker and those after it.
Expected<BlobRequest, HttpFailure> parse_blob_head(std::string_view head, std::string body_prefix);

}  // namespace ostrel
