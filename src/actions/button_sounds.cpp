#include "actions/button_sounds.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>

#include "actions/press_trust.hpp"
#include "core/device_link.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/layout_store.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

constexpr std::size_t kMaxCleanIdChars = 64;

// A missing or non-text value is the empty text. Moved out: `data` may be 11 MB.
std::string take_text(Json& payload, const char* key) {
  if (!payload.is_object())
    return {};
  const auto found = payload.find(key);
  if (found == payload.end() || !found->is_string())
    return {};
  return std::move(found->get_ref<std::string&>());
}

// Whole milliseconds since 1970; 0 for a clock set before it.
std::int64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return std::max<std::int64_t>(millis, 0);
}

// Failures of listing end the clean-up quietly; a file that cannot be deleted stays.
void remove_earlier_uploads(const std::filesystem::path& folder, const std::filesystem::path& kept,
                            const std::string& clean_id) {
  std::error_code ec;
  for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end;
       entry.increment(ec)) {
    const auto& path = entry->path();
    if (path == kept)
      continue;
    const std::string name = path.filename().string();
    if (is_valid_utf8(name) && is_earlier_upload(name, clean_id))
      ::unlink(path.c_str());  // never a folder: unlink refuses those
  }
}

// Checks and stores one upload; the saved file's path or the text for the toast.
Task<Expected<std::filesystem::path, std::string>> save_upload(AppRef app, std::string button_id,
                                                               std::string clean_id,
                                                               std::string name, std::string data) {
  if (clean_id.empty())
    co_return fail("Sound upload has no button id");
  if (!app)
    co_return fail(format_keyed_error("native.soundButtonNotSaved", ""));
  // Only a sound button of the saved layout takes a sound: ever new ids would fill the disk, and
  // the path the page writes would become what an app or command button opens.
  switch (sound_upload_target(*co_await shared_current_layout(*app), button_id)) {
    case SoundUploadTarget::not_saved:
      co_return fail(format_keyed_error("native.soundButtonNotSaved", ""));
    case SoundUploadTarget::not_a_sound_button:
      co_return fail(format_keyed_error("native.soundUploadNotSoundButton", ""));
    case SoundUploadTarget::sound_button:
      break;
  }
  const std::string extension = file_extension(name);
  if (!is_allowed_sound_extension(extension))
    co_return fail("Unsupported sound file type");
  // Measured on the text, so an oversized upload is refused before anything is decoded.
  if (data.size() > kMaxSoundUploadChars)
    co_return fail("Sound file is too large (max 8 MB)");
  auto decode = [data = std::move(data)] { return decode_base64(data); };
  std::optional<std::string> bytes = co_await run_blocking(std::move(decode));
  if (!bytes)
    co_return fail("Sound upload is not valid base64");
  if (bytes->size() > kMaxSoundBytes)
    co_return fail("Sound file is too large (max 8 MB)");
  if (bytes->empty())
    co_return fail("Sound file is empty");
  auto config = app_config_dir(*app);
  if (!config)
    co_return fail("No config dir: " + config.error().text());

  const auto folder = *config / "sounds";
  auto target = folder / stored_sound_name(clean_id, unix_millis_now(), extension);
  auto save = [folder, target, bytes = std::move(*bytes)]() -> Status {
    if (auto made = create_dirs(folder); !made)
      return fail("Could not create sounds folder: " + made.error().text());
    // Through a staging file that goes again when writing fails (a full disk, say): a failed
    // upload leaves no partial file behind.
    if (auto written = write_file_staged(target, bytes); !written) {
      auto staging = target;
      staging += ".tmp";
      ::unlink(staging.c_str());
      return fail("Could not save sound file: " + written.error().error.text());
    }
    return {};
  };
  auto saved = co_await run_blocking(std::move(save));
  if (!saved)
    co_return fail(std::move(saved).error());
  co_return target;
}

}  // namespace

std::string file_extension(std::string_view name) {
  // The last component, as a path reads it: trailing "/" and "/." do not count.
  for (;;) {
    if (name.ends_with('/')) {
      name.remove_suffix(1);
    } else if (name.ends_with("/.")) {
      name.remove_suffix(2);
    } else {
      break;
    }
  }
  if (const auto slash = name.rfind('/'); slash != name.npos)
    name.remove_prefix(slash + 1);
  if (name.empty() || name == "." || name == "..")
    return {};
  const auto dot = name.rfind('.');
  if (dot == name.npos || dot == 0)
    return {};
  return ascii_lower(name.substr(dot + 1));
}

bool is_allowed_sound_extension(std::string_view extension) {
  return std::find(kAllowedSoundExtensions.begin(), kAllowedSoundExtensions.end(), extension) !=
         kAllowedSoundExtensions.end();
}

std::string sanitize_button_id(std::string_view button_id) {
  std::string clean;
  for (const char c : button_id) {
    if (clean.size() == kMaxCleanIdChars)
      break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      clean.push_back(c);
    }
  }
  return clean;
}

std::string stored_sound_name(std::string_view clean_id, std::int64_t unix_millis,
                              std::string_view extension) {
  std::string name(clean_id);
  name.append("-").append(std::to_string(unix_millis)).append(".").append(extension);
  return name;
}

bool is_earlier_upload(std::string_view file_name, std::string_view clean_id) {
  if (!file_name.starts_with(clean_id) || file_name.substr(clean_id.size(), 1) != "-")
    return false;
  std::string_view stamp = file_name.substr(clean_id.size() + 1);
  stamp = stamp.substr(0, stamp.find('.'));
  return !stamp.empty() &&
         std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Status play_sound(SoundPlayer& player, std::string_view file) {
  std::string_view path = trim_white_space(file);
  while (path.starts_with('"'))
    path.remove_prefix(1);
  while (path.ends_with('"'))
    path.remove_suffix(1);
  if (!is_allowed_sound_extension(file_extension(path)))
    return fail("Unsupported sound file type");
  const std::string sound(path);
  struct stat info {};
  if (::stat(sound.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return fail("Sound file not found");
  if (auto started = player.play(sound); !started)
    return fail("Could not play sound: " + started.error());
  return {};
}

Status play_sound(std::string_view file) {
  return play_sound(host_sound_player(), file);
}

Task<void> handle_sound_upload(AppRef app, Json payload) {
  const std::string button_id = take_text(payload, "buttonId");
  std::string clean_id = sanitize_button_id(button_id);
  std::string name = take_text(payload, "name");
  std::string data = take_text(payload, "data");
  auto saved = co_await save_upload(app, button_id, clean_id, std::move(name), std::move(data));
  if (!saved) {
    Json toast = ToastPayload{"error", std::move(saved).error(), button_id}.to_json();
    co_await device_link().toast(std::move(toast));
    co_return;
  }
  const std::filesystem::path path = *saved;

  auto clean_up = [folder = path.parent_path(), path, clean_id] {
    remove_earlier_uploads(folder, path, clean_id);
  };
  co_await run_blocking(std::move(clean_up));

  Json imported = Json::object();
  imported["buttonId"] = button_id;
  imported["path"] = path.string();
  (void)app->emit("sound-imported", to_compact_json(imported));

  // A sound that cannot be played is not reported: the upload itself worked.
  auto play = [file = path.string()] { return play_sound(file); };
  (void)co_await run_blocking(std::move(play));
}

}  // namespace ostrel
