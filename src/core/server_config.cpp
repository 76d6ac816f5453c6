#include "core/server_config.hpp"

#include <array>

#include "core/app_handle.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/process_wide.hpp"
#include "core/record_reader.hpp"

namespace ostrel {

namespace {

const std::array<FieldShape, 3> kServerFields = {
    FieldShape{"wsPort", true, nullptr},
    FieldShape{"webEnabled", true, nullptr},
    FieldShape{"webPort", true, nullptr},
};
const RecordShape kServerConfigShape{"struct ServerConfig", kServerFields};

std::string range_error(std::string_view field) {
  return std::string(field) + " must be in range 1024..=65535";
}

}  // namespace

AsyncMutex& server_file_lock() {
  static ProcessWide<AsyncMutex> lock;
  return lock.get();
}

Status validate_server_config(const ServerConfig& config) {
  if (config.wsPort < 1024)
    return fail(range_error("wsPort"));
  if (config.webPort < 1024)
    return fail(range_error("webPort"));
  if (config.webEnabled && config.wsPort == config.webPort) {
    return fail("wsPort and webPort must be different when webEnabled is true");
  }
  return {};
}

Expected<ServerConfig, std::string> server_config_from_json(const Json& value) {
  ServerConfig config;
  auto error = walk_record(value, kServerConfigShape,
                           [&](std::size_t index, const Json& member) -> std::optional<FieldError> {
                             switch (index) {
                               case 0:
                                 return read_field(member, config.wsPort);
                               case 1:
                                 return read_field(member, config.webEnabled);
                               default:
                                 return read_field(member, config.webPort);
                             }
                           });
  if (error)
    return fail(std::move(*error));
  return config;
}

Expected<ServerConfig, std::string> server_config_from_json(std::string_view text) {
  auto value = parse_record_text(text, kServerConfigShape);
  if (!value)
    return fail(std::move(value).error());
  return server_config_from_json(*value);
}

OrderedJson server_config_to_json(const ServerConfig& config) {
  OrderedJson json = OrderedJson::object();
  json["wsPort"] = config.wsPort;
  json["webEnabled"] = config.webEnabled;
  json["webPort"] = config.webPort;
  return json;
}

std::string server_config_text(const ServerConfig& config) {
  return to_pretty_json(server_config_to_json(config));
}

Task<Status> write_server_config(const std::filesystem::path& config_dir,
                                 const ServerConfig& config) {
  if (auto valid = validate_server_config(config); !valid)
    co_return valid;
  auto held = co_await server_file_lock().lock();
  auto write = [config_dir, text = server_config_text(config)]() -> Status {
    if (auto created = create_dirs(config_dir); !created) {
      return fail("Failed creating directory: " + created.error().text());
    }
    auto written = write_file_staged(config_dir / kServerFileName, text);
    if (!written) {
      const char* what = written.error().step == StagedWriteError::Step::staging
                             ? "Failed staging server config: "
                             : "Failed committing server config: ";
      return fail(what + written.error().error.text());
    }
    return {};
  };
  co_return co_await run_blocking(std::move(write));
}

Task<ServerConfig> load_server_config_from(const std::filesystem::path& config_dir) {
  auto read = [path = config_dir / kServerFileName] { return read_utf8_file(path); };
  auto text = co_await run_blocking(std::move(read));
  const ServerConfig defaults;
  if (!text) {
    if (text.error().not_found()) {
      (void)co_await write_server_config(config_dir, defaults);
    }
    co_return defaults;
  }
  auto parsed = server_config_from_json(*text);
  if (!parsed || !validate_server_config(*parsed))
    co_return defaults;
  co_return *parsed;
}

Task<Expected<ServerConfig, std::string>> load_server_config(const AppHandle& app) {
  auto dir = app_config_dir(app);
  if (!dir)
    co_return fail("Failed to resolve AppConfig: " + dir.error().text());
  co_return co_await load_server_config_from(*dir);
}

}  // namespace ostrel
