#pragma once
// Sounds of "sound" buttons: playing a file, and storing the files that devices upload for
// their buttons in the "sounds" folder of the configuration directory.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/base64.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "platform/host_programs.hpp"

namespace ostrel {

inline constexpr std::array<std::string_view, 7> kAllowedSoundExtensions = {
    "wav", "mp3", "m4a", "aac", "wma", "ogg", "flac"};

// The largest sound a device may upload.
inline constexpr std::size_t kMaxSoundBytes = 8 * 1024 * 1024;
// 8 MiB in padded base64: longer upload texts are refused before anything is decoded. One of
// this length may still hold a byte more (8 MiB + 1 needs no padding), so the decoded size is
// checked too.
inline constexpr std::size_t kMaxSoundUploadChars = 11'184'812;

// Checks the file (trimmed, double quotes around it removed) and starts the player on it;
// returns once the player has started.
Status play_sound(std::string_view file);
Status play_sound(SoundPlayer& player, std::string_view file);

// A device's `sound_upload` ({buttonId, name, data}) for a saved sound button: stores the file
// under a name of its own with an allowed sound extension, removes the button's earlier
// uploads, tells the page ("sound-imported") and plays the new file once. Failures (among them
// an id that is not saved, or saved for another kind of button) reach every device as an error
// toast and store nothing.
Task<void> handle_sound_upload(AppRef app, Json payload);

// The lower-cased text after the last "." of the last path component; "" when there is none
// (no dot, only a leading dot, "..").
std::string file_extension(std::string_view name);
bool is_allowed_sound_extension(std::string_view extension);

// ASCII letters, digits, "_" and "-" only, at most 64 of them.
std::string sanitize_button_id(std::string_view button_id);

// "<id>-<milliseconds>.<extension>".
std::string stored_sound_name(std::string_view clean_id, std::int64_t unix_millis,
                              std::string_view extension);

// An upload of the button `clean_id` stored earlier: "<id>-<digits>" then "." or the end.
bool is_earlier_upload(std::string_view file_name, std::string_view clean_id);

}  // namespace ostrel
