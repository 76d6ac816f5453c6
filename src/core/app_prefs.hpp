#pragma once
// "app_prefs.json" and the process-wide switches: run in background, audio normalisation,
// and the tray's language (not stored; the page sets it).

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace ostrel {

class AppHandle;

inline constexpr std::string_view kPrefsFileName = "app_prefs.json";

// Never fails: a missing, unreadable or non-object file reads as {}.
Json load_app_prefs(const AppHandle& app);
Json load_app_prefs_from(const std::filesystem::path& config_dir);

// Sets one key and keeps every other; "native.prefsSaveFailed|detail" on failure.
Status save_app_pref(const AppHandle& app, std::string_view key, const Json& value);
Status save_app_pref_in(const std::filesystem::path& config_dir, std::string_view key,
                        const Json& value);

std::atomic<bool>& run_in_background_flag();
std::atomic<bool>& audio_normalize_flag();

bool is_english_locale();
void set_english_locale(bool english);

// Applies the stored booleans to the two switches; other values leave them as they are.
void apply_app_prefs(const Json& prefs);

}  // namespace ostrel
