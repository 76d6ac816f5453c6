#include "shell/clicks_after_keys.hpp"

#include <cstdint>
#include <deque>
#include <string>

#include "core/log.hpp"

namespace ostrel {

namespace {

// The counting script's own world: the page's scripts can neither see nor change its count.
constexpr const char* kWorld = "ostrel-keys";
constexpr const char* kCountingScript =
    "var ostrelKeys = 0;"
    "addEventListener('keydown', function () { ostrelKeys++; }, true);";
// How often the page is asked again while it works through the keys.
constexpr guint kAskAgainMs = 8;
// A page that has handled none of the keys for this long never will (a key it was never
// given as such): the click goes ahead.
constexpr gint64 kGiveUpMicroseconds = 10'000'000;

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

}  // namespace

struct ClicksAfterKeys::State : std::enable_shared_from_this<State> {
  WebKitWebView* view = nullptr;
  std::uint64_t given = 0;    // key presses handed to the page since it loaded
  std::uint64_t seen = 0;     // key presses the page said it has handled
  std::deque<EventPtr> held;  // in their order of arrival
  bool asking = false;
  bool replaying = false;
  gint64 last_progress = 0;
  guint ask_again = 0;
  bool outstanding() const { return given > seen; }

  // Hands the held events to the view in order, up to a click the page is not ready for.
  void release() {
    while (!held.empty()) {
      GdkEvent* event = held.front().get();
      const bool button = event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
                          event->type == GDK_3BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
      if (button && outstanding()) {
        ask();
        return;
      }
      EventPtr taken = std::move(held.front());
      held.pop_front();
      replaying = true;
      gtk_widget_event(GTK_WIDGET(view), taken.get());
      replaying = false;
    }
  }

  void ask() {
    if (asking || ask_again != 0)
      return;
    asking = true;
    webkit_web_view_evaluate_javascript(view, "ostrelKeys", -1, kWorld, nullptr, nullptr,
                                        &State::on_answer,
                                        new std::weak_ptr<State>(weak_from_this()));
  }

  // Lets the held events through although keys are still outstanding, and says so: their
  // characters may land in the field clicked.
  void go_ahead(const std::string& why) {
    if (outstanding())
      write_log("warn", "app",
                "a click went ahead of " + std::to_string(given - seen) + " typed keys: " + why);
    seen = given;
    release();
  }

  void answered(JSCValue* value) {
    asking = false;
    if (!value || !jsc_value_is_number(value)) {
      // No page to count (loading, or gone): nothing to wait for.
      go_ahead("the page did not count them");
      return;
    }
    const double count = jsc_value_to_double(value);
    const auto now_seen = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    const gint64 now = g_get_monotonic_time();
    if (now_seen > seen)
      last_progress = now;
    seen = now_seen;
    if (outstanding() && now - last_progress > kGiveUpMicroseconds) {
      go_ahead("the page handled none of them for " +
               std::to_string(kGiveUpMicroseconds / 1'000'000) + " s");
      return;
    }
    if (!outstanding()) {
      release();
      return;
    }
    ask_again = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kAskAgainMs,
        [](gpointer data) -> gboolean {
          if (auto state = static_cast<std::weak_ptr<State>*>(data)->lock()) {
            state->ask_again = 0;
            state->ask();
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<State>(weak_from_this()),
        [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
  }

  static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error)
      g_error_free(error);
    if (auto state = weak->lock())
      state->answered(value);
    if (value)
      g_object_unref(value);
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!state->replaying && !state->held.empty()) {
      // Keys typed after a waiting click belong to the field it goes to.
      state->held.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(key)));
      return TRUE;
    }
    if (key->type == GDK_KEY_PRESS)
      ++state->given;
    return FALSE;
  }

  // Runs only for a key press the view let through: one it did not hand to the page, or one
  // the page did not handle, on its way back to the window after being counted once already.
  static gboolean on_key_passed(GtkWidget*, GdkEventKey*, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->given > 0)
      --state->given;
    return FALSE;
  }

  static gboolean on_button(GtkWidget*, GdkEventButton* button, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->replaying || (state->held.empty() && !state->outstanding()))
      return FALSE;
    state->held.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(button)));
    if (state->held.size() == 1) {
      state->last_progress = g_get_monotonic_time();
      state->ask();
    }
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
      state->given = state->seen = 0;  // a new document counts from nothing
  }
};

WebKitUserScript* ClicksAfterKeys::counting_script(const char* const* allowed_uris) {
  return webkit_user_script_new_for_world(kCountingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                          allowed_uris, nullptr);
}

ClicksAfterKeys::ClicksAfterKeys(WebKitWebView* view) : state_(std::make_shared<State>()) {
  state_->view = view;
  g_signal_connect(view, "key-press-event", G_CALLBACK(&State::on_key), state_.get());
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(&State::on_key_passed), state_.get());
  g_signal_connect(view, "key-release-event", G_CALLBACK(&State::on_key), state_.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(&State::on_button), state_.get());
  g_signal_connect(view, "button-release-event", G_CALLBACK(&State::on_button), state_.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&State::on_load_changed), state_.get());
}

ClicksAfterKeys::~ClicksAfterKeys() {
  g_signal_handlers_disconnect_by_data(state_->view, state_.get());
  if (state_->ask_again != 0)
    g_source_remove(state_->ask_again);
}

}  // namespace ostrel
