#include "shell/input_order.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>

#include "core/log.hpp"

namespace ostrel {

namespace {

// The counting script's own world: the page's scripts can neither see nor change its counts,
// and the events they make up themselves are not counted.
// Button changes are counted as the set of held buttons changing from one pointer or mouse
// event to the next: a press and the engine's compatibility event for it count once, and a
// change the page learns of from motion (a release taken by a drag) counts as it does here.
constexpr const char* kWorld = "ostrel-keys";
constexpr const char* kCountingScript =
    "var ostrelKeys = 0, ostrelButtons = 0, ostrelHeld = 0;"
    "addEventListener('keydown', function (e) { if (e.isTrusted) ostrelKeys++; }, true);"
    "['pointerdown', 'pointerup', 'pointermove', 'mousedown', 'mouseup', 'mousemove']"
    ".forEach(function (type) {"
    "  addEventListener(type, function (e) {"
    "    if (!e.isTrusted) return;"
    "    var held = e.buttons & 7;"
    "    if (held !== ostrelHeld) { ostrelHeld = held; ostrelButtons++; }"
    "  }, true);"
    "});";
constexpr const char* kCountsQuery = "[ostrelKeys, ostrelButtons]";
// How often the page is asked again while it works through the events.
constexpr guint kAskAgainMs = 8;
// A page that has handled none of the events for this long never will (a key it was never
// given as such, a button change it never saw): the events waiting for them go ahead.
constexpr gint64 kGiveUpMicroseconds = 10'000'000;
// Key presses handed to the view that are remembered to know one the page hands back: more
// than the view keeps waiting for a stalled page while a person types on.
constexpr std::size_t kRecentPresses = 512;

struct EventFree {
  void operator()(GdkEvent* event) const { gdk_event_free(event); }
};
using EventPtr = std::unique_ptr<GdkEvent, EventFree>;

bool is_button(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS ||
         event->type == GDK_3BUTTON_PRESS || event->type == GDK_BUTTON_RELEASE;
}

bool is_key(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE;
}

constexpr guint kButtonMasks = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;

guint mask_of(guint button) {
  switch (button) {
    case 1:
      return GDK_BUTTON1_MASK;
    case 2:
      return GDK_BUTTON2_MASK;
    case 3:
      return GDK_BUTTON3_MASK;
    default:
      return 0;
  }
}

// The buttons held once the page has taken this event (an event's state is the one before
// it). A double or triple press repeats a press already counted.
guint buttons_after(const GdkEvent* event, guint before) {
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      return (event->button.state & kButtonMasks) | mask_of(event->button.button);
    case GDK_BUTTON_RELEASE:
      return (event->button.state & kButtonMasks) & ~mask_of(event->button.button);
    case GDK_MOTION_NOTIFY:
      return event->motion.state & kButtonMasks;
    default:
      return before;
  }
}

// Events of one kind handed to the page, and how many of them it has said it has taken.
struct Tally {
  std::uint64_t given = 0;
  std::uint64_t seen = 0;
  // Given events the page was not waited for after all: they count as taken until the
  // page's own count passes them.
  std::uint64_t excused = 0;
  std::uint64_t outstanding() const { return given > seen + excused ? given - seen - excused : 0; }
  // Takes the page's count; true when it made progress. A page that counts more than it was
  // given learnt of a change the view was never handed: counting starts again from the page's.
  bool take(std::uint64_t page) {
    const bool progress = page > seen;
    seen = page;
    given = std::max(given, page);
    excused = std::min(excused, given > seen ? given - seen : 0);
    return progress;
  }
  void excuse() { excused = given > seen ? given - seen : 0; }
};

std::uint64_t count_at(JSCValue* counts, guint index) {
  JSCValue* item = jsc_value_object_get_property_at_index(counts, index);
  const double count = item && jsc_value_is_number(item) ? jsc_value_to_double(item) : 0;
  if (item)
    g_object_unref(item);
  // Within what a double holds exactly (and a cast can take).
  return count > 0 ? static_cast<std::uint64_t>(std::min(count, 9.0e15)) : 0;
}

}  // namespace

struct InputOrder::State : std::enable_shared_from_this<State> {
  WebKitWebView* view = nullptr;
  Tally keys;                 // key presses
  Tally buttons;              // changes of the set of held mouse buttons
  guint held_buttons = 0;     // as the last pointer event handed to the view left them
  std::deque<EventPtr> held;  // in their order of arrival
  bool asking = false;
  std::uint64_t document = 0;  // which document the counts are of
  bool replaying = false;
  gint64 last_progress = 0;
  guint ask_again = 0;
  struct Press {
    guint32 time;
    guint16 keycode;
  };
  std::deque<Press> recent_presses;  // handed to the view, newest last

  // What the event at the head of the queue waits for: a button for the keys given before
  // it, a key for the button changes given before it; motion only keeps its place.
  Tally* awaited_by(const GdkEvent* event) {
    if (is_button(event) && keys.outstanding() > 0)
      return &keys;
    if (is_key(event) && buttons.outstanding() > 0)
      return &buttons;
    return nullptr;
  }

  // Hands the held events to the view in order, up to one the page is not ready for.
  void release() {
    while (!held.empty()) {
      if (awaited_by(held.front().get())) {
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

  void hold(GdkEvent* event) {
    held.emplace_back(gdk_event_copy(event));
    if (held.size() == 1) {
      last_progress = g_get_monotonic_time();
      release();
    }
  }

  void ask() {
    if (asking || ask_again != 0)
      return;
    asking = true;
    webkit_web_view_evaluate_javascript(view, kCountsQuery, -1, kWorld, nullptr, nullptr,
                                        &State::on_answer, new Asked{weak_from_this(), document});
  }

  // Lets the events waiting for `awaited` through although some of it is still outstanding,
  // and says so: keys may land in the field left, or the field clicked.
  void go_ahead(Tally& awaited, const std::string& why) {
    const auto count = std::to_string(awaited.outstanding());
    if (&awaited == &keys)
      write_log("warn", "app", "a click went ahead of " + count + " typed keys: " + why);
    else
      write_log("warn", "app",
                "typed keys went ahead of " + count + " mouse button changes: " + why);
    awaited.excuse();
  }

  void answered(JSCValue* value, std::uint64_t of_document) {
    asking = false;
    if (of_document != document) {
      // Counts of the document before: the new one is asked afresh.
      if (!held.empty())
        ask();
      return;
    }
    if (!value || !jsc_value_is_array(value)) {
      // No page to count (loading, or gone): nothing to wait for. Said only when something
      // was waiting.
      if (Tally* awaited = held.empty() ? nullptr : awaited_by(held.front().get()))
        go_ahead(*awaited, "the page did not count them");
      keys.excuse();
      buttons.excuse();
      release();
      return;
    }
    const bool keys_progress = keys.take(count_at(value, 0));
    const bool buttons_progress = buttons.take(count_at(value, 1));
    const gint64 now = g_get_monotonic_time();
    if (keys_progress || buttons_progress)
      last_progress = now;
    Tally* awaited = held.empty() ? nullptr : awaited_by(held.front().get());
    if (!awaited) {
      release();
      return;
    }
    if (now - last_progress > kGiveUpMicroseconds) {
      go_ahead(*awaited, "the page handled none of them for " +
                             std::to_string(kGiveUpMicroseconds / 1'000'000) + " s");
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

  // An ask in flight, and the document it asked.
  struct Asked {
    std::weak_ptr<State> state;
    std::uint64_t document;
  };

  static void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error)
      g_error_free(error);
    if (auto state = asked->state.lock())
      state->answered(value, asked->document);
    if (value)
      g_object_unref(value);
  }

  // A key press the page did not handle comes back to the view as the same event, for the
  // window's own keys. It goes on at once: held, it would reach the page a second time, and
  // the view would pass the next key by in its place.
  bool handed_back(const GdkEventKey* key) {
    const auto same = std::find_if(recent_presses.begin(), recent_presses.end(), [&](auto& press) {
      return press.time == key->time && press.keycode == key->hardware_keycode;
    });
    if (same == recent_presses.end())
      return false;
    recent_presses.erase(same);
    return true;
  }

  void remember(const GdkEventKey* key) {
    if (recent_presses.size() == kRecentPresses)
      recent_presses.pop_front();
    recent_presses.push_back({key->time, key->hardware_keycode});
  }

  static gboolean on_key(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* state = static_cast<State*>(data);
    auto* event = reinterpret_cast<GdkEvent*>(key);
    const bool press = key->type == GDK_KEY_PRESS;
    const bool back = press && !state->replaying && state->handed_back(key);
    if (!state->replaying && !back && (!state->held.empty() || state->awaited_by(event))) {
      state->hold(event);
      return TRUE;
    }
    if (press) {
      ++state->keys.given;
      if (!back)
        state->remember(key);
    }
    return FALSE;
  }

  // Runs only for a key press the view let through: one it did not hand to the page, or one
  // the page did not handle, on its way back to the window after being counted once already.
  static gboolean on_key_passed(GtkWidget*, GdkEventKey*, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->keys.given > 0)
      --state->keys.given;
    return FALSE;
  }

  // Button and motion events: held behind anything waiting, a button also behind keys the
  // page has not taken; counted as they change the buttons held.
  static gboolean on_pointer(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (!state->replaying && (!state->held.empty() || state->awaited_by(event))) {
      state->hold(event);
      return TRUE;
    }
    const guint after = buttons_after(event, state->held_buttons);
    if (after != state->held_buttons) {
      state->held_buttons = after;
      ++state->buttons.given;
      // Asked now, the page's count is most often known before the next key comes.
      state->ask();
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<State*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
      // A new document counts from nothing and from no buttons held, as its script does.
      ++state->document;
      state->keys = {};
      state->buttons = {};
      state->held_buttons = 0;
    }
  }
};

WebKitUserScript* InputOrder::counting_script(const char* const* allowed_uris) {
  return webkit_user_script_new_for_world(kCountingScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld,
                                          allowed_uris, nullptr);
}

InputOrder::InputOrder(WebKitWebView* view) : state_(std::make_shared<State>()) {
  state_->view = view;
  g_signal_connect(view, "key-press-event", G_CALLBACK(&State::on_key), state_.get());
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(&State::on_key_passed), state_.get());
  g_signal_connect(view, "key-release-event", G_CALLBACK(&State::on_key), state_.get());
  g_signal_connect(view, "button-press-event", G_CALLBACK(&State::on_pointer), state_.get());
  g_signal_connect(view, "button-release-event", G_CALLBACK(&State::on_pointer), state_.get());
  g_signal_connect(view, "motion-notify-event", G_CALLBACK(&State::on_pointer), state_.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&State::on_load_changed), state_.get());
}

InputOrder::~InputOrder() {
  g_signal_handlers_disconnect_by_data(state_->view, state_.get());
  if (state_->ask_again != 0)
    g_source_remove(state_->ask_again);
}

}  // namespace ostrel
