#include "device/board_requests.hpp"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "core/async_mutex.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "core/process_wide.hpp"
#include "core/task_condition.hpp"
#include "core/text.hpp"
#include "device/broadcast_hub.hpp"
#include "device/layout_change_queue.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

// Layouts go out at about this many bytes a second at most, however fast changes come: each
// one writes the whole document to disk and to every device, and a phone's colour picker sends
// dozens a second. A small layout waits the shortest spacing, a 1 MB one half a second.
constexpr std::size_t kLayoutBytesPerSecond = 2 * 1024 * 1024;
constexpr auto kShortestSpacing = std::chrono::milliseconds(100);

std::chrono::milliseconds spacing_after(std::size_t bytes_sent) {
  const auto by_size = std::chrono::milliseconds(bytes_sent * 1000 / kLayoutBytesPerSecond);
  return std::max<std::chrono::milliseconds>(kShortestSpacing, by_size);
}

// A board id is a short name the page made: a longer one names no board and is refused before
// it is queued, and a refusal quotes only the start of an id, as it goes to every device.
constexpr std::size_t kLongestBoardId = 1024;
constexpr std::size_t kQuotedIdChars = 128;

std::string board_not_found(std::string_view id) {
  return format_keyed_error("native.boardNotFound", first_chars(id, kQuotedIdChars));
}

bool has_text_id(const Json& board, std::string_view id) {
  if (!board.is_object())
    return false;
  auto found = board.find("id");
  return found != board.end() && found->is_string() && found->get_ref<const std::string&>() == id;
}

std::optional<std::string> active_board_id(const Json& layout) {
  auto active = layout.find("activeBoardId");
  if (active != layout.end() && active->is_string())
    return active->get<std::string>();
  return std::nullopt;
}

bool has_board(const Json& layout, std::string_view id) {
  auto boards = layout.find("boards");
  if (boards == layout.end() || !boards->is_array())
    return false;
  return std::any_of(boards->begin(), boards->end(),
                     [id](const Json& board) { return has_text_id(board, id); });
}

// Every board with the active id gets the value.
void set_active_accent(Json& layout, const Json& value) {
  const auto active_id = active_board_id(layout);
  auto boards = layout.find("boards");
  if (!active_id || boards == layout.end() || !boards->is_array())
    return;
  for (auto& board : *boards) {
    if (has_text_id(board, *active_id))
      board["accentColor"] = value;
  }
}

Json error_toast(std::string error) {
  return ToastPayload{"error", std::move(error), std::nullopt}.to_json();
}

using DeviceText = std::shared_ptr<const std::string>;

// Normalises the changed layout (once: what is written, kept and sent are that one form) and
// saves it under the held lock; the devices' `sync_layout` is wrapped while the disk works, so
// it goes out as soon as the file is written.
Task<Expected<DeviceText, std::string>> save_for_devices(const AppRef& app, Json layout,
                                                         const AsyncMutex::Guard& held) {
  auto normalized = std::make_shared<const Json>(normalize_layout(std::move(layout)));
  LayoutSave save(*app, normalized, held);
  auto text = std::make_shared<const std::string>(ws_message_text("sync_layout", *normalized));
  auto saved = co_await save.finished();
  if (!saved)
    co_return fail(std::move(saved).error());
  co_return text;
}

// What one batch did: the page's events in the order their changes were asked, and each
// change's outcome.
struct BatchResult {
  std::vector<std::pair<const char*, std::string>> events;
  bool board_switched = false;
  std::vector<Status> outcomes;
  DeviceText text;         // the saved layout for the devices, when one was saved
  std::string refusal;     // every change refused: "layout.json" cannot be read
  std::string save_error;  // the changes that applied were not saved
};

// Applies the batch to one copy of the stored layout, in order, and saves it once.
Task<BatchResult> apply_under_lock(const AppRef& app, const std::vector<PendingChange>& batch) {
  BatchResult result;
  result.outcomes.resize(batch.size());
  auto held = co_await layout_file_lock().lock();
  auto stored = co_await layout_to_change(*app);
  if (!stored) {
    result.refusal = std::move(stored).error();
    co_return result;
  }
  Json layout = **stored;
  bool changed = false;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const LayoutChange& change = batch[i].change;
    if (change.kind == LayoutChange::Kind::accent) {
      set_active_accent(layout, change.value ? Json(*change.value) : Json(nullptr));
      result.events.emplace_back("accent-changed",
                                 to_compact_json(Json(change.value.value_or(""))));
      changed = true;
      continue;
    }
    const std::string& board_id = change.value.value_or("");
    if (!has_board(layout, board_id)) {
      result.outcomes[i] = fail(board_not_found(board_id));
    } else if (active_board_id(layout) != board_id) {
      layout["activeBoardId"] = board_id;
      result.events.emplace_back("board-changed", to_compact_json(Json(board_id)));
      result.board_switched = true;
      changed = true;
    }
  }
  if (!changed)
    co_return result;
  auto saved = co_await save_for_devices(app, std::move(layout), held);
  if (saved)
    result.text = std::move(*saved);
  else
    result.save_error = std::move(saved).error();
  co_return result;
}

class LayoutChanges {
 public:
  static LayoutChanges& instance() {
    static ProcessWide<LayoutChanges> changes;
    return changes.get();
  }

  Task<void> ask(AppRef app, LayoutChange change, ChangeAsker asker) {
    for (;;) {
      bool queued = false;
      bool start = false;
      {
        std::lock_guard guard(lock_);
        queued = queue_.add(app, change, asker);
        if (queued) {
          ++asked_;
          start = !std::exchange(working_, true);
        }
        pending_ = queue_.size();
      }
      if (queued) {
        if (start)
          spawn(work());
        co_return;
      }
      co_await room_.wait_until(
          [this] { return pending_.load() < LayoutChangeQueue::kMostPending; });
    }
  }

  Task<void> applied() {
    std::uint64_t asked = 0;
    {
      std::lock_guard guard(lock_);
      asked = asked_;
    }
    co_await done_.wait_until([this, asked] { return applied_.load() >= asked; });
  }

 private:
  // Whoever asks while this runs only queues; it ends when nothing is left.
  Task<void> work() {
    // Should a batch end by an exception, the next change starts a new worker.
    struct Idle {
      LayoutChanges& changes;
      bool armed = true;
      ~Idle() {
        if (!armed)
          return;
        std::lock_guard guard(changes.lock_);
        changes.working_ = false;
      }
    } idle{*this};
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
      std::vector<PendingChange> batch;
      std::optional<std::uint64_t> covers;
      {
        std::lock_guard guard(lock_);
        batch = queue_.take_batch();
        if (batch.empty()) {
          working_ = false;
          idle.armed = false;
          co_return;
        }
        if (queue_.empty())
          covers = asked_;
        pending_ = queue_.size();
      }
      room_.notify_all();
      const std::size_t sent = co_await apply(std::move(batch));
      if (covers) {
        applied_ = *covers;
        done_.notify_all();
      }
      if (sent > 0) {
        pause.expires_after(spacing_after(sent));
        (void)co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
    }
  }

  // The bytes of the layout sent to the devices; 0 when nothing was saved.
  static Task<std::size_t> apply(std::vector<PendingChange> batch) {
    const AppRef app = batch.front().app;
    BatchResult result = co_await apply_under_lock(app, batch);

    if (!result.refusal.empty()) {
      refuse(batch, result.refusal);
      co_return 0;
    }
    bool toast_save_error = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      Status& outcome = result.outcomes[i];
      if (outcome && !result.save_error.empty()) {
        outcome = fail(result.save_error);
        toast_save_error = toast_save_error || batch[i].from_device;
      } else if (!outcome && batch[i].from_device) {
        co_await broadcast_toast(error_toast(outcome.error()));
      }
    }
    if (toast_save_error)
      co_await broadcast_toast(error_toast(result.save_error));
    std::size_t sent = 0;
    if (result.text) {
      for (auto& [event, payload] : result.events)
        (void)app->emit(event, std::move(payload));
      if (result.board_switched)
        (void)app->refresh_tray();
      sent = result.text->size();
      co_await broadcast_text(std::move(result.text));
    }
    // Callers hear last: what they asked for has been announced by then.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      for (const auto& caller : batch[i].callers)
        caller->push(result.outcomes[i]);
    }
    co_return sent;
  }

  // Nothing was written: each asking device hears why, and so does each caller.
  static void refuse(const std::vector<PendingChange>& batch, const std::string& error) {
    const auto toast =
        std::make_shared<const std::string>(ws_message_text("toast", error_toast(error)));
    for (const auto& pending : batch) {
      for (const auto& device : pending.devices)
        (void)device->push(*toast);
      if (pending.from_device && pending.devices.empty())
        spawn(broadcast_text(toast));
      for (const auto& caller : pending.callers)
        caller->push(fail(error));
    }
  }

  std::mutex lock_;
  LayoutChangeQueue queue_;
  bool working_ = false;
  std::uint64_t asked_ = 0;
  std::atomic<std::size_t> pending_{0};
  std::atomic<std::uint64_t> applied_{0};
  TaskCondition room_;
  TaskCondition done_;
};

}  // namespace

Task<Status> switch_board(AppRef app, std::string board_id) {
  auto outcome = AsyncQueue<Status>::create();
  co_await LayoutChanges::instance().ask(
      app, LayoutChange{LayoutChange::Kind::board, std::move(board_id)},
      ChangeAsker{nullptr, false, outcome});
  // The queue is never closed: the worker always answers.
  auto result = co_await outcome->pop();
  co_return result ? std::move(*result) : fail("native.unknown|no answer");
}

bool is_valid_accent_color(std::string_view color) {
  if (color.size() != 7 || color[0] != '#')
    return false;
  for (char c : color.substr(1)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex)
      return false;
  }
  return true;
}

Task<void> handle_set_board(AppRef app, std::string board_id, SessionOutbox device) {
  if (board_id.size() > kLongestBoardId) {
    co_await broadcast_toast(error_toast(board_not_found(board_id)));
    co_return;
  }
  co_await LayoutChanges::instance().ask(
      std::move(app), LayoutChange{LayoutChange::Kind::board, std::move(board_id)},
      ChangeAsker{std::move(device), true, nullptr});
}

Task<void> handle_set_accent(AppRef app, std::optional<std::string> color, SessionOutbox device) {
  if (color && !is_valid_accent_color(*color)) {
    co_await broadcast_toast(error_toast(format_keyed_error("native.invalidColor", *color)));
    co_return;
  }
  co_await LayoutChanges::instance().ask(std::move(app),
                                         LayoutChange{LayoutChange::Kind::accent, std::move(color)},
                                         ChangeAsker{std::move(device), true, nullptr});
}

Task<void> layout_changes_applied() {
  co_await LayoutChanges::instance().applied();
}

}  // namespace ostrel
