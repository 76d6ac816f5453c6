#include "device/board_requests.hpp"

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/layout_store.hpp"
#include "device/broadcast_hub.hpp"
#include "device/ws_message.hpp"

namespace ostrel {

namespace {

bool has_text_id(const Json& board, std::string_view id) {
  if (!board.is_object())
    return false;
  auto found = board.find("id");
  return found != board.end() && found->is_string() && found->get_ref<const std::string&>() == id;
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

// The accent change under the layout lock: the devices' message, or the error text.
Task<Expected<DeviceText, std::string>> save_accent(AppRef app, Json new_value) {
  auto held = co_await layout_file_lock().lock();
  Json layout = current_layout(*app);
  auto active = layout.find("activeBoardId");
  if (active != layout.end() && active->is_string()) {
    const std::string active_id = active->get<std::string>();
    if (auto boards = layout.find("boards"); boards != layout.end() && boards->is_array()) {
      for (auto& board : *boards) {
        if (has_text_id(board, active_id))
          board["accentColor"] = new_value;
      }
    }
  }
  co_return co_await save_for_devices(app, std::move(layout), held);
}

}  // namespace

Task<Status> switch_board(AppRef app, std::string board_id) {
  DeviceText text;
  {
    auto held = co_await layout_file_lock().lock();
    Json layout = current_layout(*app);
    bool exists = false;
    if (auto boards = layout.find("boards"); boards != layout.end() && boards->is_array()) {
      for (const auto& board : *boards) {
        if (has_text_id(board, board_id)) {
          exists = true;
          break;
        }
      }
    }
    if (!exists)
      co_return fail(format_keyed_error("native.boardNotFound", board_id));
    if (auto active = layout.find("activeBoardId");
        active != layout.end() && active->is_string() && active->get<std::string>() == board_id) {
      co_return Status{};
    }
    layout["activeBoardId"] = board_id;
    auto saved = co_await save_for_devices(app, std::move(layout), held);
    if (!saved)
      co_return fail(std::move(saved).error());
    text = std::move(*saved);
  }
  (void)app->emit("board-changed", to_compact_json(Json(board_id)));
  (void)app->refresh_tray();
  co_await broadcast_text(std::move(text));
  co_return Status{};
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

Task<void> handle_set_board(AppRef app, std::string board_id) {
  auto switched = co_await switch_board(app, std::move(board_id));
  if (!switched)
    co_await broadcast_toast(error_toast(std::move(switched).error()));
}

Task<void> handle_set_accent(AppRef app, std::optional<std::string> color) {
  if (color && !is_valid_accent_color(*color)) {
    co_await broadcast_toast(error_toast(format_keyed_error("native.invalidColor", *color)));
    co_return;
  }
  auto saved = co_await save_accent(app, color ? Json(*color) : Json(nullptr));
  if (!saved) {
    co_await broadcast_toast(error_toast(std::move(saved).error()));
    co_return;
  }
  (void)app->emit("accent-changed", to_compact_json(Json(color.value_or(""))));
  co_await broadcast_text(std::move(*saved));
}

}  // namespace ostrel
