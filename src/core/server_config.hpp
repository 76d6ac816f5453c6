#pragma once
// "server.json": the device server's port and the stored web-listener settings. Readers
// never fail on a bad file (they get the defaults); only writing validates.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/async_mutex.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

class AppHandle;

inline constexpr std::string_view kServerFileName = "server.json";

struct ServerConfig {
  std::uint16_t wsPort = 8089;
  bool webEnabled = false;
  std::uint16_t webPort = 8090;

  bool operator==(const ServerConfig&) const = default;
};

// Serialises writes of "server.json".
AsyncMutex& server_file_lock();

Status validate_server_config(const ServerConfig& config);

// Map form (all three keys required, others skipped, a key twice in text is an error) or
// array form (three elements in field order).
Expected<ServerConfig, std::string> server_config_from_json(std::string_view text);
inline Expected<ServerConfig, std::string> server_config_from_json(const std::string& text) {
  return server_config_from_json(std::string_view(text));
}
Expected<ServerConfig, std::string> server_config_from_json(const Json& value);

// The written form: pretty, keys in field order.
std::string server_config_text(const ServerConfig& config);
OrderedJson server_config_to_json(const ServerConfig& config);

// The stored settings, or the defaults (written when there is no file yet). Fails only when
// the configuration directory cannot be resolved.
Task<Expected<ServerConfig, std::string>> load_server_config(const AppHandle& app);
Task<ServerConfig> load_server_config_from(const std::filesystem::path& config_dir);

Task<Status> write_server_config(const std::filesystem::path& config_dir,
                                 const ServerConfig& config);

}  // namespace ostrel
