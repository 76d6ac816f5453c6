// A layout file as read from disk: normalising never crashes, is idempotent, and the written
// form reads back to the same layout.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = ostrel::parse_json(text);
  if (!parsed)
    return 0;
  const ostrel::Json once = ostrel::normalize_layout(std::move(*parsed));
  FUZZ_CHECK(ostrel::normalize_layout(once) == once);
  const auto read_back = ostrel::parse_json(ostrel::to_pretty_json(once));
  FUZZ_CHECK(read_back.has_value());
  FUZZ_CHECK(*read_back == once);
  return 0;
}
