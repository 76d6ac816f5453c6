/*
 * Loads and saves the preferences file and holds three switches in memory. A save changes the file
 * alone: the two atomic flags follow stored values only through apply_app_prefs, and the language
 * only through set_english_locale. The functions that take an AppHandle find the config directory
 * and pass it to the variants that do the work.
 */
#include "core/app_prefs.hpp"

#include <shared_mutex>

#include "core/app_handle.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kSaveFailed = "native.prefsSaveFailed";

// english is touched only under lock: shared in is_english_locale, exclusive in
// set_english_locale.
struct LocaleSwitch {
  std::shared_mutex lock;
  bool english = false;
};

LocaleSwitch& locale_switch() {
  static ProcessWide<LocaleSwitch> value;
  return value.get();
}

}  // namespace

Json load_app_prefs_from(const std::filesystem::path& config_dir) {
  auto text = read_utf8_file(config_dir / kPrefsFileName);
  if (!text)
    return Json::object();
  auto parsed = parse_json(*text);
  // An array or a bare value is valid JSON too, but save_app_pref_in sets a member by key and
  // needs an object.
  if (!parsed || !parsed->is_object())
    return Json::object();
  return std::move(*parsed);
}

Json load_app_prefs(const AppHandle& app) {
  auto dir = app_config_dir(app);
  if (!dir)
    return Json::object();
  return load_app_prefs_from(*dir);
}

Status save_app_pref_in(const std::filesystem::path& config_dir, std::string_view key,
                        const Json& value) {
  if (auto created = create_dirs(config_dir); !created) {
    return fail(format_keyed_error(kSaveFailed, created.error()));
  }
  // A missing or unparsable file loads as {}, so the file written then holds this key alone.
  Json prefs = load_app_prefs_from(config_dir);
  prefs[std::string(key)] = value;
  // Staged like the other stores, so a crash never leaves a half-written file.
  auto written = write_file_staged(config_dir / kPrefsFileName, to_compact_json(prefs));
  if (!written)
    return fail(format_keyed_error(kSaveFailed, written.error().error));
  return {};
}

Status save_app_pref(const AppHandle& app, std::string_view key, const Json& value) {
  auto dir = app_config_dir(app);
  if (!dir)
    return fail(format_keyed_error(kSaveFailed, dir.error()));
  return save_app_pref_in(*dir, key, value);
}

// Starts as true and stays so when the preferences have no boolean for it.
std::atomic<bool>& run_in_background_flag() {
  static std::atomic<bool> flag{true};
  return flag;
}

std::atomic<bool>& audio_normalize_flag() {
  static std::atomic<bool> flag{true};
  return flag;
}

bool is_english_locale() {
  auto& value = locale_switch();
  std::shared_lock read(value.lock);
  return value.english;
}

void set_english_locale(bool english) {
  auto& value = locale_switch();
  std::unique_lock write(value.lock);
  value.english = english;
}

void apply_app_prefs(const Json& prefs) {
  if (!prefs.is_object())
    return;
  // The end check has to come before the iterator is used. A value such as 0 or the string "false"
  // is no boolean and changes nothing.
  if (auto it = prefs.find("runInBackground"); it != prefs.end() && it->is_boolean()) {
    run_in_background_flag().store(it->get<bool>(), std::memory_order_relaxed);
  }
  if (auto it = prefs.find("audioNormalize"); it != prefs.end() && it->is_boolean()) {
    audio_normalize_flag().store(it->get<bool>(), std::memory_order_relaxed);
  }
}

}  // namespace ostrel
