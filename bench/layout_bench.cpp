// Normalising and writing a large layout: the work of every board switch and accent change.
#include <benchmark/benchmark.h>

#include "core/json.hpp"
#include "core/layout_store.hpp"

namespace {

ostrel::Json big_layout(int boards, int buttons_per_page) {
  ostrel::Json document = ostrel::Json::object();
  document["boards"] = ostrel::Json::array();
  for (int b = 0; b < boards; ++b) {
    ostrel::Json buttons = ostrel::Json::array();
    for (int i = 0; i < buttons_per_page; ++i) {
      buttons.push_back({{"id", "btn_" + std::to_string(i)},
                         {"label", "Button " + std::to_string(i)},
                         {"actionType", "shortcut"},
                         {"shortcutValue", "Ctrl+Shift+" + std::to_string(i % 10)},
                         {"x", i % 8},
                         {"y", i / 8},
                         {"w", 2},
                         {"h", 2}});
    }
    document["boards"].push_back(
        {{"id", "board_" + std::to_string(b)},
         {"name", "Board"},
         {"pages", ostrel::Json::array({{{"id", "page_1"}, {"buttons", buttons}}})}});
  }
  return document;
}

void BM_NormalizeLayout(benchmark::State& state) {
  const auto document = big_layout(static_cast<int>(state.range(0)), 48);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel::normalize_layout(document));
  }
}
BENCHMARK(BM_NormalizeLayout)->Arg(1)->Arg(10);

void BM_WriteLayoutText(benchmark::State& state) {
  const auto document = ostrel::normalize_layout(big_layout(10, 48));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ostrel::to_pretty_json(document));
  }
}
BENCHMARK(BM_WriteLayoutText);

}  // namespace
