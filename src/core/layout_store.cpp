#include "core/layout_store.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/app_handle.hpp"
#include "core/async_queue.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/process_wide.hpp"

namespace ostrel {

namespace {

Json make_button(const char* id, const char* label, const char* icon, const char* color,
                 const char* action_type, const char* value_key, const char* value) {
  Json button = Json::object();
  button["id"] = id;
  button["label"] = label;
  button["icon"] = icon;
  button["backgroundColor"] = color;
  button["buttonKind"] = "action";
  button["actionType"] = action_type;
  button[value_key] = value;
  return button;
}

Json make_page(Json buttons) {
  Json page = Json::object();
  page["id"] = "page_1";
  page["buttons"] = std::move(buttons);
  return page;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool is_text_equal(const Json* value, const std::string& text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

// A non-negative integer as JSON reads it, else the fallback.
Json grid_size_or(const Json& document, const char* key, int fallback) {
  const Json* value = member(document, key);
  if (value && (value->is_number_unsigned() ||
                (value->is_number_integer() && value->get<std::int64_t>() >= 0))) {
    return *value;
  }
  return fallback;
}

Json copy_or(const Json& object, const char* key, Json fallback) {
  const Json* value = member(object, key);
  return value ? *value : std::move(fallback);
}

Json board_from_top_level(const Json& document) {
  Json board = Json::object();
  board["id"] = "board_1";
  board["name"] = "Board 1";
  board["rows"] = grid_size_or(document, "rows", 3);
  board["cols"] = grid_size_or(document, "cols", 3);
  board["pages"] = pages_of(document);
  board["theme"] = copy_or(document, "theme", nullptr);
  board["accentColor"] = copy_or(document, "accentColor", nullptr);
  return board;
}

std::filesystem::path layout_path(const std::filesystem::path& dir) {
  return dir / kLayoutFileName;
}

// Which file a path held when it was looked at: another inode, size or change time means
// someone else may have written it since.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t changed_ns = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0)
    return std::nullopt;
  auto nanos = [](const timespec& at) { return at.tv_sec * 1'000'000'000LL + at.tv_nsec; };
  return FileStamp{info.st_dev, info.st_ino, info.st_size, nanos(info.st_ctim),
                   nanos(info.st_mtim)};
}

// The current layout of one configuration folder, with the stamp of the file it came from.
// `version` grows with every save, so a load that read the file before a save finished never
// replaces what that save put here.
class LayoutCache {
 public:
  static LayoutCache& instance() {
    static ProcessWide<LayoutCache> cache;
    return cache.get();
  }

  // The kept layout while the file is still the one it came from (none when another program
  // replaced, rewrote, created or removed it since).
  std::shared_ptr<const Json> find(const std::filesystem::path& dir,
                                   const std::optional<FileStamp>& now) {
    std::lock_guard guard(lock_);
    return dir == dir_ && stamp_ == now ? layout_ : nullptr;
  }

  std::uint64_t version() {
    std::lock_guard guard(lock_);
    return version_;
  }

  // What a load read, kept unless a save came in between.
  void loaded(const std::filesystem::path& dir, std::uint64_t read_at,
              std::shared_ptr<const Json> layout, const std::optional<FileStamp>& stamp) {
    std::lock_guard guard(lock_);
    if (read_at != version_)
      return;
    if (layout)
      keep_good(dir, layout);
    dir_ = dir;
    layout_ = std::move(layout);
    stamp_ = stamp;
  }

  // The file one save wrote; saves are serialised by `layout_file_lock`, so `saved` of that
  // save finds its own stamp here.
  void written(const std::optional<FileStamp>& stamp) {
    std::lock_guard guard(lock_);
    written_ = stamp;
  }

  void saved(const std::filesystem::path& dir, std::shared_ptr<const Json> layout) {
    std::lock_guard guard(lock_);
    ++version_;
    keep_good(dir, layout);
    dir_ = dir;
    layout_ = std::move(layout);
    stamp_ = written_;
  }

  // The last layout read whole or saved here, which outlives a later read that failed.
  std::shared_ptr<const Json> last_good(const std::filesystem::path& dir) {
    std::lock_guard guard(lock_);
    return dir == good_dir_ ? good_ : nullptr;
  }

  // The file as it was when it was last read whole or written by us: a save that finds it
  // unchanged knows it readable without reading it again.
  void known_readable(const std::filesystem::path& dir, std::optional<FileStamp> stamp) {
    std::lock_guard guard(lock_);
    readable_dir_ = dir;
    readable_ = stamp;
  }

  bool is_known_readable(const std::filesystem::path& dir, const FileStamp& stamp) {
    std::lock_guard guard(lock_);
    return dir == readable_dir_ && readable_ == stamp;
  }

  // What reading the file gave when it was last read whole, while it is still that file:
  // every device that connects is sent the stored layout, and reading and normalising it
  // again each time would cost every connection as much as the layout is large.
  std::shared_ptr<const Json> last_read(const std::filesystem::path& dir, const FileStamp& stamp) {
    std::lock_guard guard(lock_);
    return dir == last_read_dir_ && last_read_stamp_ == stamp ? last_read_ : nullptr;
  }

  void remember_read(const std::filesystem::path& dir, const FileStamp& stamp,
                     std::shared_ptr<const Json> layout) {
    std::lock_guard guard(lock_);
    last_read_dir_ = dir;
    last_read_stamp_ = stamp;
    last_read_ = std::move(layout);
  }

  // The copy kept aside of an unreadable file, while the file is still that one.
  std::optional<std::filesystem::path> kept_aside(const std::filesystem::path& dir,
                                                  const FileStamp& stamp) {
    std::lock_guard guard(lock_);
    if (dir == kept_dir_ && kept_stamp_ == stamp)
      return kept_;
    return std::nullopt;
  }

  void remember_kept(const std::filesystem::path& dir, const FileStamp& stamp,
                     std::filesystem::path copy) {
    std::lock_guard guard(lock_);
    kept_dir_ = dir;
    kept_stamp_ = stamp;
    kept_ = std::move(copy);
  }

  // Flushes the folder after a rename onto `target`, off the save's path: the staging file
  // is on disk before its rename, and renames that come together share one folder flush.
  void flush_directory_later(const std::filesystem::path& target) {
    {
      std::lock_guard guard(lock_);
      flush_target_ = target;
      flush_wanted_ = true;
      if (std::exchange(flushing_, true))
        return;
    }
    asio::post(Runtime::instance().blocking_pool(), [this] { flush_directories(); });
  }

 private:
  void keep_good(const std::filesystem::path& dir, std::shared_ptr<const Json> layout) {
    good_dir_ = dir;
    good_ = std::move(layout);
  }

  void flush_directories() {
    for (;;) {
      std::filesystem::path target;
      {
        std::lock_guard guard(lock_);
        if (!std::exchange(flush_wanted_, false)) {
          flushing_ = false;
          return;
        }
        target = flush_target_;
      }
      flush_directory_of(target);
    }
  }

  std::mutex lock_;
  std::filesystem::path dir_;
  std::shared_ptr<const Json> layout_;
  std::optional<FileStamp> stamp_;
  std::optional<FileStamp> written_;
  std::uint64_t version_ = 0;
  std::filesystem::path good_dir_;
  std::shared_ptr<const Json> good_;
  std::filesystem::path readable_dir_;
  std::optional<FileStamp> readable_;
  std::filesystem::path last_read_dir_;
  std::optional<FileStamp> last_read_stamp_;
  std::shared_ptr<const Json> last_read_;
  std::filesystem::path kept_dir_;
  std::optional<FileStamp> kept_stamp_;
  std::filesystem::path kept_;
  std::filesystem::path flush_target_;
  bool flush_wanted_ = false;
  bool flushing_ = false;
};

// Reads the file that `stamp` describes (taken just before): a file that cannot even be
// looked at counts as missing.
Expected<Json, std::string> read_layout_file(const std::filesystem::path& config_dir,
                                             const std::optional<FileStamp>& stamp) {
  const auto path = layout_path(config_dir);
  if (!stamp)
    return normalize_layout(default_layout());
  auto& cache = LayoutCache::instance();
  if (auto known = cache.last_read(config_dir, *stamp))
    return *known;
  auto text = read_utf8_file(path);
  if (!text)
    return fail(text.error().text());
  auto parsed = parse_json(*text);
  if (!parsed)
    return fail(std::move(parsed).error());
  cache.known_readable(config_dir, stamp);
  Json layout = normalize_layout(std::move(*parsed));
  cache.remember_read(config_dir, *stamp, std::make_shared<const Json>(layout));
  return layout;
}

// Reads the file and makes it the current layout; none (and nothing current) when it fails.
std::shared_ptr<const Json> reload(const std::filesystem::path& dir,
                                   const std::optional<FileStamp>& stamp) {
  auto& cache = LayoutCache::instance();
  const std::uint64_t read_at = cache.version();
  auto read = read_layout_file(dir, stamp);
  std::shared_ptr<const Json> layout;
  if (read)
    layout = std::make_shared<const Json>(std::move(*read));
  cache.loaded(dir, read_at, layout, stamp);
  return layout;
}

// The kept layout, unless another program changed the file since it was read or written
// here (one `stat`): then the file is read again, so a board switch or an accent change
// never writes old boards over an edited file.
std::shared_ptr<const Json> cached_or_loaded(const std::filesystem::path& dir) {
  const auto stamp = stamp_of(layout_path(dir));
  if (auto cached = LayoutCache::instance().find(dir, stamp))
    return cached;
  return reload(dir, stamp);
}

}  // namespace

AsyncMutex& layout_file_lock() {
  static ProcessWide<AsyncMutex> lock;
  return lock.get();
}

Json default_layout() {
  Json buttons = Json::array({
      make_button("btn_1", "Copy", "lucide:copy", "#334155", "shortcut", "shortcutValue", "Ctrl+C"),
      make_button("btn_2", "Paste", "lucide:clipboard", "#334155", "shortcut", "shortcutValue",
                  "Ctrl+V"),
      // Print is the key Linux desktops take a screenshot on; Ctrl+Shift+S is Save As.
      make_button("btn_3", "Chụp hình", "lucide:camera", "#2563eb", "shortcut", "shortcutValue",
                  "Print"),
      make_button("btn_4", "Tìm kiếm", "lucide:search", "#4f46e5", "shortcut", "shortcutValue",
                  "Ctrl+F"),
      make_button("btn_5", "Play/Pause", "lucide:play", "#059669", "media", "mediaAction",
                  "play_pause"),
      make_button("btn_6", "Âm lượng (+)", "lucide:volume-2", "#059669", "media", "mediaAction",
                  "volume_up"),
      make_button("btn_7", "Âm lượng (-)", "lucide:volume-1", "#059669", "media", "mediaAction",
                  "volume_down"),
      make_button("btn_8", "Terminal", "lucide:terminal", "#7c3aed", "shortcut", "shortcutValue",
                  "Ctrl+Alt+T"),
      make_button("btn_9", "Khóa máy", "lucide:lock", "#e11d48", "shortcut", "shortcutValue",
                  "Meta+L"),
  });
  Json layout = Json::object();
  layout["rows"] = 3;
  layout["cols"] = 4;
  layout["pages"] = Json::array({make_page(buttons)});
  layout["buttons"] = std::move(buttons);
  return layout;
}

Json pages_of(const Json& board_or_document) {
  const Json* pages = member(board_or_document, "pages");
  if (pages && pages->is_array() && !pages->empty())
    return *pages;
  const Json* legacy = member(board_or_document, "buttons");
  return Json::array({make_page(legacy && legacy->is_array() ? *legacy : Json::array())});
}

Json normalize_layout(Json document) {
  // Anything but an object carries nothing the core can keep; it normalises like {}.
  if (!document.is_object())
    document = Json::object();

  // The boards are moved out and back, and only the active board's pages are copied (for
  // the mirror): a layout of a few hundred kilobytes is normalised on every change.
  Json boards;
  if (auto stored = document.find("boards");
      stored != document.end() && stored->is_array() && !stored->empty()) {
    boards = std::move(*stored);
  } else {
    boards = Json::array({board_from_top_level(document)});
  }
  for (auto& board : boards) {
    if (board.is_null())
      board = Json::object();
    // Entries that are not objects are kept as they are; they cannot hold pages.
    if (!board.is_object())
      continue;
    const Json* pages = member(board, "pages");
    if (!pages || !pages->is_array() || pages->empty())
      board["pages"] = pages_of(board);
  }

  std::string active_id = "board_1";
  const Json* wanted = member(document, "activeBoardId");
  bool wanted_exists = false;
  if (wanted && wanted->is_string()) {
    for (const auto& board : boards) {
      if (is_text_equal(member(board, "id"), wanted->get_ref<const std::string&>())) {
        wanted_exists = true;
        break;
      }
    }
  }
  if (wanted_exists) {
    active_id = wanted->get<std::string>();
  } else if (const Json* first_id = member(boards.front(), "id");
             first_id && first_id->is_string()) {
    active_id = first_id->get<std::string>();
  }

  const Json* active = &boards.front();
  for (const auto& board : boards) {
    if (is_text_equal(member(board, "id"), active_id)) {
      active = &board;
      break;
    }
  }

  Json pages = copy_or(*active, "pages", Json::array());
  if (!pages.is_array())
    pages = Json::array();
  Json buttons = Json::array();
  if (!pages.empty()) {
    if (const Json* first = member(pages.front(), "buttons"); first && first->is_array()) {
      buttons = *first;
    }
  }

  document["rows"] = copy_or(*active, "rows", 3);
  document["cols"] = copy_or(*active, "cols", 3);
  document["theme"] = copy_or(*active, "theme", nullptr);
  document["accentColor"] = copy_or(*active, "accentColor", nullptr);
  document["pages"] = std::move(pages);
  document["buttons"] = std::move(buttons);
  document["boards"] = std::move(boards);
  document["activeBoardId"] = std::move(active_id);
  return document;
}

Expected<Json, std::string> load_layout_from(const std::filesystem::path& config_dir) {
  auto& cache = LayoutCache::instance();
  const std::uint64_t read_at = cache.version();
  const auto stamp = stamp_of(layout_path(config_dir));
  auto read = read_layout_file(config_dir, stamp);
  cache.loaded(config_dir, read_at, read ? std::make_shared<const Json>(*read) : nullptr, stamp);
  return read;
}

Expected<Json, std::string> load_layout(const AppHandle& app) {
  auto dir = app_config_dir(app);
  if (!dir)
    return fail(dir.error().text());
  return load_layout_from(*dir);
}

Json current_layout(const AppHandle& app) {
  auto dir = app_config_dir(app);
  if (!dir)
    return default_layout();
  auto layout = cached_or_loaded(*dir);
  return layout ? *layout : default_layout();
}

Task<std::shared_ptr<const Json>> shared_current_layout(const AppHandle& app) {
  auto dir = app_config_dir(app);
  if (!dir)
    co_return std::make_shared<const Json>(default_layout());
  // Even the check that the file is unchanged is a look at the disk: done off the runtime.
  auto load = [dir = *dir] { return cached_or_loaded(dir); };
  auto loaded = co_await run_blocking(std::move(load));
  co_return loaded ? loaded : std::make_shared<const Json>(default_layout());
}

Task<std::shared_ptr<const Json>> layout_for_devices(const AppHandle& app) {
  auto dir = app_config_dir(app);
  if (!dir)
    co_return std::make_shared<const Json>(normalize_layout(default_layout()));
  auto load = [dir = *dir] {
    if (auto layout = cached_or_loaded(dir))
      return layout;
    if (auto kept = LayoutCache::instance().last_good(dir))
      return kept;
    return std::make_shared<const Json>(normalize_layout(default_layout()));
  };
  co_return co_await run_blocking(std::move(load));
}

Task<Expected<std::shared_ptr<const Json>, std::string>> layout_to_change(const AppHandle& app) {
  auto dir = app_config_dir(app);
  if (!dir)
    co_return fail("Failed to resolve AppConfig: " + dir.error().text());
  auto load = [dir = *dir]() -> Expected<std::shared_ptr<const Json>, std::string> {
    const auto path = layout_path(dir);
    // A file that cannot even be looked at counts as missing, as when loading.
    const auto stamp = stamp_of(path);
    if (auto cached = LayoutCache::instance().find(dir, stamp))
      return cached;
    if (auto loaded = reload(dir, stamp))
      return loaded;
    return fail(format_keyed_error("native.layoutUnreadableChange", path.string()));
  };
  co_return co_await run_blocking(std::move(load));
}

std::optional<std::filesystem::path> keep_unreadable_layout(
    const std::filesystem::path& config_dir) {
  const auto path = layout_path(config_dir);
  const auto file = stamp_of(path);
  if (!file)
    return std::nullopt;
  auto& cache = LayoutCache::instance();
  std::error_code ec;
  if (auto kept = cache.kept_aside(config_dir, *file); kept && std::filesystem::exists(*kept, ec))
    return kept;
  auto text = read_utf8_file(path);
  std::string problem;
  if (!text) {
    problem = text.error().text();
  } else if (auto parsed = parse_json(*text); !parsed) {
    problem = parsed.error();
  } else {
    return std::nullopt;
  }
  char stamp[32] = {};
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const auto aside = config_dir / ("layout.unreadable-" + std::string(stamp) + ".json");
  std::filesystem::copy_file(path, aside, std::filesystem::copy_options::skip_existing, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(aside, ignored);  // no partial copy that reads as the user's file
    write_log("error", "layout",
              "layout.json cannot be read (" + problem +
                  ") and could not be copied aside: " + ec.message());
    return std::nullopt;
  }
  write_log("warn", "layout",
            "layout.json cannot be read (" + problem + "); a copy was kept at " + aside.string());
  cache.remember_kept(config_dir, *file, aside);
  return aside;
}

std::string unreadable_layout_error(const std::filesystem::path& config_dir) {
  if (auto kept = keep_unreadable_layout(config_dir))
    return format_keyed_error("native.layoutUnreadable", kept->string());
  return format_keyed_error("native.layoutUnreadableNotKept", layout_path(config_dir).string());
}

namespace {

// Writes the text as "layout.json" through a staging file; runs on the blocking pool.
Status write_layout_file(const std::filesystem::path& dir, const std::string& text) {
  auto& cache = LayoutCache::instance();
  const auto path = layout_path(dir);
  // The user's file is never lost to the first save after a start that could not read it;
  // a file read or written whole since, and not changed by anyone else, is not read again.
  const auto before = stamp_of(path);
  if (before && !cache.is_known_readable(dir, *before))
    (void)keep_unreadable_layout(dir);
  if (auto created = create_dirs(dir); !created) {
    return fail("Failed creating directory: " + created.error().text());
  }
  auto written = write_file_staged(path, text, RenameFlush::by_caller);
  if (!written) {
    const char* what = written.error().step == StagedWriteError::Step::staging
                           ? "Failed staging layout file: "
                           : "Failed committing layout file: ";
    return fail(what + written.error().error.text());
  }
  cache.flush_directory_later(path);
  const auto stamp = stamp_of(path);
  cache.known_readable(dir, stamp);
  cache.written(stamp);
  return {};
}

}  // namespace

LayoutSave::LayoutSave(const AppHandle& app, const Json& layout, const AsyncMutex::Guard&) {
  if (start(app, to_pretty_json(layout)))
    layout_ = layout;  // copied while the disk works
}

LayoutSave::LayoutSave(const AppHandle& app, std::shared_ptr<const Json> normalized,
                       const AsyncMutex::Guard&) {
  if (start(app, to_pretty_json(*normalized)))
    normalized_ = std::move(normalized);
}

bool LayoutSave::start(const AppHandle& app, std::string text) {
  auto dir = app_config_dir(app);
  if (!dir) {
    unstarted_ = fail("Failed to resolve AppConfig: " + dir.error().text());
    return false;
  }
  dir_ = std::move(*dir);
  written_ = AsyncQueue<Status>::create();
  asio::post(Runtime::instance().blocking_pool(),
             [written = written_, dir = dir_, text = std::move(text)] {
               written->push(write_layout_file(dir, text));
             });
  return true;
}

Task<Status> LayoutSave::finished() {
  if (!written_)
    co_return std::exchange(unstarted_, Status{});
  // What the cache keeps is prepared here while the disk works.
  auto normalized = normalized_
                        ? std::move(normalized_)
                        : std::make_shared<const Json>(normalize_layout(std::move(layout_)));
  // The queue is never closed: the write always answers.
  auto written = co_await written_->pop();
  written_.reset();
  if (!written || !*written)
    co_return written ? std::move(*written) : fail("Failed staging layout file: no answer");
  LayoutCache::instance().saved(dir_, std::move(normalized));
  co_return Status{};
}

Task<Status> save_layout_locked(const AppHandle& app, const Json& layout,
                                const AsyncMutex::Guard& held) {
  LayoutSave save(app, layout, held);
  co_return co_await save.finished();
}

Task<Status> save_layout(const AppHandle& app, const Json& layout) {
  auto dir = app_config_dir(app);
  if (!dir)
    co_return fail("Failed to resolve AppConfig: " + dir.error().text());
  auto held = co_await layout_file_lock().lock();
  co_return co_await save_layout_locked(app, layout, held);
}

}  // namespace ostrel
