// "server.json" as read from disk: the reader never crashes, and valid settings written in
// the stored form read back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/server_config.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = ostrel::server_config_from_json(text);
  if (!config || !ostrel::validate_server_config(*config))
    return 0;
  const auto read_back = ostrel::server_config_from_json(ostrel::server_config_text(*config));
  FUZZ_CHECK(read_back.has_value());
  FUZZ_CHECK(*read_back == *config);
  return 0;
}
