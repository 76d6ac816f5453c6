#pragma once
// The layout the fan-out servers start from: boards of 24 shortcut buttons.
#include <cstddef>
#include <string>

#include "core/json.hpp"
#include "core/layout_store.hpp"

namespace ostrel::bench {

// As many boards as make the devices' text at least `bytes` long (one board: about 7 KB;
// 0: one board).
inline Json bench_layout(std::size_t bytes) {
  Json boards = Json::array();
  for (int b = 0;; ++b) {
    Json buttons = Json::array();
    for (int i = 0; i < 24; ++i) {
      buttons.push_back({{"id", "btn_" + std::to_string(i)},
                         {"label", "Button " + std::to_string(i)},
                         {"icon", "lucide:keyboard"},
                         {"backgroundColor", "#334155"},
                         {"actionType", "shortcut"},
                         {"shortcutValue", "Ctrl+Shift+" + std::to_string(i % 10)}});
    }
    boards.push_back({{"id", "board_" + std::to_string(b + 1)},
                      {"name", "Board " + std::to_string(b + 1)},
                      {"rows", 4},
                      {"cols", 6},
                      {"pages", Json::array({{{"id", "page_1"}, {"buttons", buttons}}})}});
    auto layout = normalize_layout(Json{{"boards", boards}, {"activeBoardId", "board_1"}});
    if (to_compact_json(layout).size() >= bytes)
      return layout;
  }
}

}  // namespace ostrel::bench
