// Saves "layout.json" and "app_prefs.json" in a loop until killed; the kill test reads what
// is left behind. The configuration directory comes from XDG_CONFIG_HOME.

#include <string>

#include "core/app_prefs.hpp"
#include "core/layout_store.hpp"
#include "core/runtime.hpp"
#include "support/recording_app.hpp"

int main() {
  ostrel::testing::RecordingApp app;
  for (unsigned round = 0;; ++round) {
    ostrel::Json layout = ostrel::normalize_layout(ostrel::default_layout());
    // Vary the size so that a torn write would show as a truncated document.
    layout["filler"] = std::string(1000 + (round % 50) * 997, static_cast<char>('a' + round % 26));
    layout["round"] = round;
    auto saved = ostrel::block_on(ostrel::save_layout(app, layout));
    if (!saved)
      return 2;
    auto pref = ostrel::save_app_pref(app, round % 2 ? "runInBackground" : "audioNormalize",
                                      ostrel::Json(round % 3 == 0));
    if (!pref)
      return 3;
  }
}
