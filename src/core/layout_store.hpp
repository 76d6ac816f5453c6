#pragma once
// "layout.json": the layout document the devices show, kept as generic JSON so keys the
// core does not know pass through unchanged.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async_mutex.hpp"
#include "core/async_queue.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"

namespace ostrel {

class AppHandle;

inline constexpr std::string_view kLayoutFileName = "layout.json";

// Serialises every write and every read-modify-write of "layout.json".
AsyncMutex& layout_file_lock();

// The built-in layout (3x4, nine buttons), not normalised.
Json default_layout();

// The pages of a board or of a whole (older) document: its `pages`, or one page "page_1"
// holding its legacy `buttons`.
Json pages_of(const Json& board_or_document);

// Upgrades older single-board documents and rewrites the top-level mirror of the active
// board. Idempotent; unknown keys are kept at every level.
Json normalize_layout(Json document);

// The stored layout, normalised; the normalised default when there is no file yet. Reads the
// file every time and keeps what it read as the current layout (a failed read forgets it).
Expected<Json, std::string> load_layout(const AppHandle& app);
Expected<Json, std::string> load_layout_from(const std::filesystem::path& config_dir);

// The current layout: the one last loaded or saved, kept in memory while "layout.json" is
// still the file it came from (checked with one `stat` on every call), else read again. The
// default layout (not normalised) when loading fails.
Json current_layout(const AppHandle& app);
// The same without copying it; the check and any read run on the blocking pool.
Task<std::shared_ptr<const Json>> shared_current_layout(const AppHandle& app);

// The layout a device is sent: the current one, or while "layout.json" cannot be read (another
// program writing it, say) the last one read or saved here, so the device keeps the user's
// boards; the normalised default when there was none.
Task<std::shared_ptr<const Json>> layout_for_devices(const AppHandle& app);

// The current layout for a change that is written back (a board switch, an accent): like
// `shared_current_layout`, but when "layout.json" exists and cannot be read (half written by
// another program, say) the error "native.layoutUnreadableChange|<its path>" instead of the
// default, which written back would replace the user's boards.
Task<Expected<std::shared_ptr<const Json>, std::string>> layout_to_change(const AppHandle& app);

// When "layout.json" exists but cannot be read, copies it aside as
// "layout.unreadable-<UTC time>.json" and logs where; returns that path. The same unchanged
// file is copied once: asked again, the first copy's path. Every save runs it before
// replacing the file (blocking: call it off the runtime).
std::optional<std::filesystem::path> keep_unreadable_layout(
    const std::filesystem::path& config_dir);

// What the page is told when it starts with no layout of its own and "layout.json" cannot be
// read: the file is kept aside first, and the keyed error names the copy
// ("native.layoutUnreadable|<copy's path>"), or the file when no copy could be made
// ("native.layoutUnreadableNotKept|<path>"). Blocking, like `keep_unreadable_layout`.
std::string unreadable_layout_error(const std::filesystem::path& config_dir);

// Writes the document as given (pretty, sorted keys) through a staging file; once written, its
// normalised form is the current layout.
Task<Status> save_layout(const AppHandle& app, const Json& layout);
// The same for a caller that already holds `layout_file_lock` (the guard proves it).
Task<Status> save_layout_locked(const AppHandle& app, const Json& layout,
                                const AsyncMutex::Guard& held);

// A save that is under way: constructing one starts writing the file on the blocking pool, so
// the caller can prepare what follows the save (the devices' message) while the disk works.
// `finished` must be awaited, once, while the lock is still held.
class LayoutSave {
 public:
  LayoutSave(const AppHandle& app, const Json& layout, const AsyncMutex::Guard& held);
  // For a layout that is `normalize_layout`'s result already: once written it becomes the
  // current layout as it is, neither copied nor normalised again.
  LayoutSave(const AppHandle& app, std::shared_ptr<const Json> normalized,
             const AsyncMutex::Guard& held);
  LayoutSave(const LayoutSave&) = delete;
  LayoutSave& operator=(const LayoutSave&) = delete;

  // The outcome of `save_layout_locked`: once written, the layout is the current one.
  Task<Status> finished();

 private:
  // Starts writing `text` on the blocking pool; false (and `unstarted_` says why) when not.
  bool start(const AppHandle& app, std::string text);

  std::filesystem::path dir_;
  Json layout_;                             // as given, normalised once written
  std::shared_ptr<const Json> normalized_;  // or normalised already
  std::shared_ptr<AsyncQueue<Status>> written_;
  Status unstarted_;  // why the write could not start
};

}  // namespace ostrel
