#include "audio/output_claims.hpp"

#include <map>
#include <mutex>
#include <string>

#include "core/process_wide.hpp"

namespace ostrel {

namespace {

struct OutputRegistry {
  std::mutex lock;
  std::map<std::string, Json, std::less<>> reports;
};

OutputRegistry& audio_output_registry() {
  static ProcessWide<OutputRegistry> registry;
  return registry.get();
}

}  // namespace

void set_client_audio_output(AppHandle& app, std::string_view conn, std::optional<Json> report) {
  auto& registry = audio_output_registry();
  {
    std::lock_guard guard(registry.lock);
    if (report) {
      registry.reports.insert_or_assign(std::string(conn), std::move(*report));
    } else {
      auto entry = registry.reports.find(conn);
      if (entry == registry.reports.end())
        return;
      registry.reports.erase(entry);
    }
  }
  (void)app.emit("audio-outputs-changed", to_compact_json(get_audio_outputs()));
}

Json get_audio_outputs() {
  auto& registry = audio_output_registry();
  Json list = Json::array();
  std::lock_guard guard(registry.lock);
  for (const auto& [conn, report] : registry.reports)
    list.push_back(report);
  return list;
}

}  // namespace ostrel
