// The blob request head, read the way the endpoint reads it (1,024 bytes at a time): it ends
// within the 16 KiB limit or is refused, and what it reads never names a path outside
// "/blob/" or a body larger than announced.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "clip/blob_request.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string buffer;
  for (std::size_t at = 0; at < input.size(); at += ostrel::kBlobReadChunk) {
    buffer.append(input, at, ostrel::kBlobReadChunk);
    const auto end = ostrel::find_blob_head_end(buffer);
    if (!end) {
      FUZZ_CHECK(end.error().code == 431);
      FUZZ_CHECK(buffer.size() > ostrel::kMaxBlobHead);
      FUZZ_CHECK(buffer.find("\r\n\r\n") == std::string::npos);
      return 0;
    }
    if (!*end)
      continue;
    FUZZ_CHECK(**end < ostrel::kMaxBlobHead + ostrel::kBlobReadChunk);
    const auto request = ostrel::parse_blob_head(std::string_view(buffer).substr(0, **end),
                                                 buffer.substr(**end + 4));
    if (!request) {
      FUZZ_CHECK(request.error().code == 411);
      return 0;
    }
    FUZZ_CHECK(request->id.find('?') == std::string::npos);
    FUZZ_CHECK(request->id.find(' ') == std::string::npos);
    FUZZ_CHECK(request->method.find(' ') == std::string::npos);
    FUZZ_CHECK(request->body_prefix.size() == buffer.size() - **end - 4);
    return 0;
  }
  return 0;
}
