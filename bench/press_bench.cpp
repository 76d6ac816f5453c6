// What a device's press costs before it runs: the check against the saved layout, kept in
// memory, next to reading and normalising "layout.json" as every press once did (the
// reference, measured in the same run). The layout is about 1.2 MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "actions/press_trust.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"

namespace {

ostrel::Json large_layout() {
  ostrel::Json boards = ostrel::Json::array();
  for (int b = 0; b < 40; ++b) {
    ostrel::Json buttons = ostrel::Json::array();
    for (int i = 0; i < 48; ++i) {
      const std::string id = "b" + std::to_string(b) + "_" + std::to_string(i);
      buttons.push_back({{"id", id},
                         {"label", "Button " + std::to_string(i)},
                         {"actionType", "command"},
                         {"commandValue", "notify-send 'pressed " + id + "' --urgency=low"},
                         {"note", std::string(300, 'n')},
                         {"steps", ostrel::Json::array({{{"actionType", "shortcut"},
                                                         {"shortcutValue", "Ctrl+Shift+K"},
                                                         {"delayMs", 250}}})}});
    }
    boards.push_back({{"id", "board_" + std::to_string(b)},
                      {"pages", ostrel::Json::array({{{"id", "page_1"}, {"buttons", buttons}}})}});
  }
  return ostrel::normalize_layout(ostrel::Json{{"boards", boards}});
}

ostrel::ButtonConfig pressed_button() {
  auto button = ostrel::button_config_from_json(std::string_view(
      R"({"id":"b39_47","label":"L","backgroundColor":"#000","actionType":"command",
          "commandValue":"notify-send 'pressed b39_47' --urgency=low"})"));
  return button.value_or(ostrel::ButtonConfig{});
}

void BM_PressCheckInMemory(benchmark::State& state) {
  const auto layout = large_layout();
  const auto button = pressed_button();
  for (auto _ : state)
    benchmark::DoNotOptimize(ostrel::press_is_configured(button, layout));
}
BENCHMARK(BM_PressCheckInMemory)->Unit(benchmark::kMillisecond);

void BM_PressCheckReadingTheFile_Reference(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel-press-bench";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "layout.json") << ostrel::to_pretty_json(large_layout());
  state.counters["file_bytes"] =
      static_cast<double>(std::filesystem::file_size(dir / "layout.json"));
  const auto button = pressed_button();
  for (auto _ : state) {
    auto layout = ostrel::load_layout_from(dir);
    benchmark::DoNotOptimize(ostrel::press_is_configured(button, *layout));
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PressCheckReadingTheFile_Reference)->Unit(benchmark::kMillisecond);

}  // namespace
