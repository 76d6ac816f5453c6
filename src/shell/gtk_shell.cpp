#include "shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app_prefs.hpp"
#include "core/log.hpp"
#include "core/process_wide.hpp"
#include "platform/gtk/main_context.hpp"
#include "shell/bridge_script.hpp"
#include "shell/call_args.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/input_order.hpp"
#include "shell/page_origin.hpp"
#include "shell/tray_icon.hpp"

namespace ostrel {

struct GtkShellParts {
  GtkWidget* window = nullptr;  // owned by GTK's toplevel list; destroyed in ~GtkShell
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  std::unique_ptr<InputOrder> input_order;  // goes before the view
};

namespace {

// The policy sent with every page file. The scheme is registered once per process, so its
// handler reads the policy from here rather than from one shell instance.
std::string& page_policy() {
  static ProcessWide<std::string> policy;
  return policy.get();
}

// Answers the page's requests for its own files from the embedded table.
void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/")
    path = "/index.html";
  auto content = read_embedded_file(path);
  if (!content) {
    const std::string body = "Not Found";
    GObjectPtr<GInputStream> stream(
        g_memory_input_stream_new_from_data(g_strdup(body.c_str()), -1, g_free));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }
  const auto size = content->size();
  GBytes* bytes = g_bytes_new(content->data(), size);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              std::string(media_type_for(path)).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", page_policy().c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A reply object of the page's postMessage and the script context it answers in, kept until
// the core answers. WebKit objects may only be touched on the main thread, and the last
// holder of this may be a runtime worker: releasing it is posted to the main thread then.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectRef<JSCContext> context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(GObjectRef<JSCContext>::share(c)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
};

void release_on_main_thread(PendingReply* pending) {
  if (g_main_context_is_owner(g_main_context_default())) {
    std::unique_ptr<PendingReply> owned(pending);
    return;
  }
  post_to_main_context([pending] { std::unique_ptr<PendingReply> owned(pending); });
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  // Any document the view shows can post to the handler; only the page's own is served.
  if (!shell->showing_page()) {
    write_log("warn", "app", "refused a bridge call from " + shell->shown_uri());
    webkit_script_message_reply_return_error_message(reply, "bridge calls are refused here");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)),
                                        release_on_main_thread);
  std::weak_ptr<GtkShell> weak = shell->weak_from_this();
  BridgeReply answer = [pending, weak](Expected<std::string, std::string> result) {
    auto deliver = [pending, result = std::move(result)]() {
      if (result) {
        GObjectPtr<JSCValue> reply_value(
            jsc_value_new_string(pending->context.get(), result->c_str()));
        webkit_script_message_reply_return_value(pending->reply, reply_value.get());
      } else {
        webkit_script_message_reply_return_error_message(pending->reply, result.error().c_str());
      }
    };
    if (auto live = weak.lock())
      (void)live->run_on_main_thread(std::move(deliver));
  };
  shell->handle_bridge_message(text, std::move(answer));
  return TRUE;
}

// The view never leaves the page: navigations elsewhere and new windows are refused (links
// the page offers go to the default browser through its own command).
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  const auto* shell = static_cast<const GtkShell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_same_origin(uri, shell->page_origin())) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    write_log("warn", "app", std::string("refused to leave the page for ") + (uri ? uri : ""));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The shell takes every drop, so WebKit never opens a dropped file or link (the page has no
// use for drops): drops are accepted here and end without effect.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-leave");
}

// Earlier builds kept the page's storage in a folder named after the program file; the
// first start with the identifier's folder takes that one over, so the user's page settings
// stay.
void adopt_storage_named_after_program(const std::filesystem::path& data) {
  const char* program = g_get_prgname();
  if (!program || !*program)
    return;
  const auto old = std::filesystem::path(g_get_user_data_dir()) / program;
  std::error_code ec;
  // Only a folder that WebKit filled: another program's folder of the same name stays put.
  if (old == data || std::filesystem::exists(data, ec) || ec ||
      !std::filesystem::is_directory(old / "localstorage", ec))
    return;
  std::filesystem::rename(old, data, ec);
  if (ec)
    write_log("warn", "app",
              "page storage in " + old.string() + " not taken over: " + ec.message());
  else
    write_log("info", "app", "page storage moved from " + old.string() + " to " + data.string());
}

// The page's storage lives under the bundle identifier, never under the executable's file
// name: a renamed or versioned build keeps the same local storage. One context serves the
// process (the custom scheme can be registered once per context).
WebKitWebContext* page_context(const std::string& identifier) {
  static WebKitWebContext* context = [&] {
    const auto data = std::filesystem::path(g_get_user_data_dir()) / identifier;
    const auto cache = std::filesystem::path(g_get_user_cache_dir()) / identifier;
    adopt_storage_named_after_program(data);
    GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    // A tool window: no page cache, and memory checked every 30 s instead of polled.
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(pressure, 30.0);
    WebKitWebContext* made = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(),
                     "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(kPageScheme);
    webkit_web_context_register_uri_scheme(made, scheme.c_str(), serve_page_file, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(made);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return made;  // kept for the life of the process
  }();
  return context;
}

// Where the page comes from: the embedded files, or in a debug build the development server
// that OSTREL_DEV_SERVER names.
std::string page_url() {
#ifndef NDEBUG
  if (const char* dev = std::getenv("OSTREL_DEV_SERVER"); dev && *dev)
    return dev;
#endif
  return std::string(kPageOrigin) + "/index.html";
}

}  // namespace

namespace {

void set_default_window_icon(const TrayIconImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return;
  GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8,
                                                       image.width, image.height, image.width * 4));
  g_bytes_unref(pixels);
  gtk_window_set_default_icon(icon.get());
}

}  // namespace

GtkShell::GtkShell(AppConfig config, std::vector<std::string> args)
    : config_(std::move(config)),
      args_(std::move(args)),
      parts_(std::make_unique<GtkShellParts>()),
      main_thread_(std::this_thread::get_id()) {
  page_policy() = config_.content_security_policy;
  page_url_ = page_url();
  page_origin_ = uri_origin(page_url_);

  parts_->content = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
  const std::string page_pattern = page_origin_ + "/*";
  const gchar* const page_only[] = {page_pattern.c_str(), nullptr};
  WebKitUserScript* bridge = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_only, nullptr);
  webkit_user_content_manager_add_script(parts_->content.get(), bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* input_count = InputOrder::counting_script(page_only);
  webkit_user_content_manager_add_script(parts_->content.get(), input_count);
  webkit_user_script_unref(input_count);
  webkit_user_content_manager_register_script_message_handler_with_reply(parts_->content.get(),
                                                                         "ostrel", nullptr);
  g_signal_connect(parts_->content.get(), "script-message-with-reply-received::ostrel",
                   G_CALLBACK(on_bridge_message), this);

  parts_->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", page_context(config_.identifier),
                   "user-content-manager", parts_->content.get(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(parts_->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // A tool window draws a few tiles: painting in the web process costs far less memory and
  // idle time than a GL compositor (software GL under X servers without a GPU), and typed
  // characters reach the screen several times sooner (docs/platform-notes.md).
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(parts_->view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(parts_->view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(parts_->view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(parts_->view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  parts_->input_order = std::make_unique<InputOrder>(parts_->view);

  // The task bar, the window switcher and the dialogs show the companion's own image, the
  // one the tray uses, instead of a generic one.
  set_default_window_icon(draw_app_icon());
  parts_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(parts_->window), config_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(parts_->window), config_.window.width,
                              config_.window.height);
  GdkGeometry hints{};
  hints.min_width = config_.window.min_width;
  hints.min_height = config_.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(parts_->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_role(GTK_WINDOW(parts_->window), config_.window.label.c_str());
  gtk_container_add(GTK_CONTAINER(parts_->window), GTK_WIDGET(parts_->view));
  g_signal_connect(parts_->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* shell = static_cast<GtkShell*>(data);
                     const bool keep = shell->close_handler_ ? shell->close_handler_() : false;
                     if (!keep)
                       shell->exit(0);
                     return TRUE;  // GTK never destroys the window; exit() ends the loop
                   }),
                   this);
  gtk_widget_show(GTK_WIDGET(parts_->view));
  add_shell_operations(window_operations());
}

GtkShell::~GtkShell() {
  parts_->input_order.reset();
  if (parts_->window)
    gtk_widget_destroy(parts_->window);
}

Status GtkShell::emit(std::string_view event, std::string payload_json) {
  events_.deliver(event, payload_json);
  if (!page_events_.push(event, std::move(payload_json)))
    return {};
  Status posted = run_on_main_thread([weak = weak_from_this()] {
    if (auto shell = weak.lock()) {
      shell->page_events_.begin_hand_over();
      shell->hand_events_to_page();
    }
  });
  if (!posted)
    page_events_.begin_hand_over();  // the next event schedules again
  return posted;
}

void GtkShell::hand_events_to_page() {
  while (auto script = page_events_.next()) {
    evaluate_script_then(*script, [weak = weak_from_this()] {
      if (auto shell = weak.lock()) {
        shell->page_events_.ran();
        shell->hand_events_to_page();
      }
    });
  }
}

AppHandle::ListenerId GtkShell::listen(std::string event, Listener listener) {
  return events_.listen(std::move(event), std::move(listener));
}

void GtkShell::unlisten(ListenerId id) {
  events_.unlisten(id);
}

Status GtkShell::run_on_main_thread(std::function<void()> job) {
  if (std::this_thread::get_id() == main_thread_) {
    job();
    return {};
  }
  post_to_main_loop(std::move(job));
  return {};
}

void GtkShell::post_to_main_loop(std::function<void()> job) {
  post_to_main_context(std::move(job));
}

Status GtkShell::show_main_window() {
  return run_on_main_thread([weak = weak_from_this()] {
    auto shell = weak.lock();
    if (!shell || !shell->parts_->window)
      return;
    GtkWindow* window = GTK_WINDOW(shell->parts_->window);
    gtk_widget_show(shell->parts_->window);
    gtk_window_deiconify(window);
    gtk_window_present(window);
  });
}

Status GtkShell::show_window_only() {
  return run_on_main_thread([weak = weak_from_this()] {
    if (auto shell = weak.lock(); shell && shell->parts_->window)
      gtk_widget_show(shell->parts_->window);
  });
}

Status GtkShell::minimize_main_window() {
  return run_on_main_thread([weak = weak_from_this()] {
    auto shell = weak.lock();
    if (!shell)
      return;
    if (shell->parts_->window)
      gtk_window_iconify(GTK_WINDOW(shell->parts_->window));
    if (shell->shortcut_capture_)
      shell->shortcut_capture_(false);
  });
}

Status GtkShell::hide_to_background() {
  return run_on_main_thread([weak = weak_from_this()] {
    auto shell = weak.lock();
    if (!shell)
      return;
    if (shell->parts_->window)
      gtk_widget_hide(shell->parts_->window);
    if (shell->shortcut_capture_)
      shell->shortcut_capture_(false);
  });
}

Status GtkShell::refresh_tray() {
  if (!tray_refresher_)
    return {};
  return tray_refresher_();
}

void GtkShell::add_shell_operations(ShellOperations operations) {
  bridge_.add_operations(std::move(operations));
}

_GtkWidget* GtkShell::window_widget() const {
  return parts_->window;
}

bool GtkShell::window_visible() const {
  return parts_->window && gtk_widget_get_visible(parts_->window);
}

void GtkShell::set_window_title(const std::string& title) {
  if (parts_->window)
    gtk_window_set_title(GTK_WINDOW(parts_->window), title.c_str());
}

void GtkShell::load_page() {
  webkit_web_view_load_uri(parts_->view, page_url_.c_str());
}

std::string GtkShell::shown_uri() const {
  const char* uri = webkit_web_view_get_uri(parts_->view);
  return uri ? uri : "";
}

bool GtkShell::showing_page() const {
  return is_same_origin(shown_uri(), page_origin_);
}

int GtkShell::run() {
  // The page loads at start even when the window starts hidden (as at login): it tells the
  // core its language, which the tray speaks, and hands over its saved layout; and while
  // hidden its listeners keep that saved copy in step with the boards, accents and sounds
  // devices change. A page first loaded later would hand back a stale copy over theirs.
  load_page();
  gtk_main();
  return exit_code_;
}

std::string GtkShell::window_title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(parts_->window));
  return title ? title : "";
}

std::pair<int, int> GtkShell::window_size() const {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(parts_->window), &width, &height);
  return {width, height};
}

bool GtkShell::grab_keyboard() {
  GdkWindow* window = gtk_widget_get_window(parts_->window);
  if (!window || !gtk_widget_get_visible(parts_->window))
    return false;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(parts_->window));
  return gdk_seat_grab(seat, window, GDK_SEAT_CAPABILITY_KEYBOARD, FALSE, nullptr, nullptr, nullptr,
                       nullptr) == GDK_GRAB_SUCCESS;
}

void GtkShell::ungrab_keyboard() {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(parts_->window));
  gdk_seat_ungrab(seat);
}

void GtkShell::request_close() {
  gtk_window_close(GTK_WINDOW(parts_->window));
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  (void)run_on_main_thread([] {
    if (gtk_main_level() > 0)
      gtk_main_quit();
  });
}

void GtkShell::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(parts_->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void GtkShell::evaluate_script_then(const std::string& script, std::function<void()> done) {
  auto finished = std::make_unique<std::function<void()>>(std::move(done));
  webkit_web_view_evaluate_javascript(
      parts_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        if (JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        if (error)
          g_error_free(error);
        (*finished)();
      },
      finished.release());
}

void GtkShell::handle_bridge_message(const std::string& text, BridgeReply reply) {
  bridge_.handle_message(text, std::move(reply));
}

namespace {

// Window sizes the page may ask for, in logical pixels: never below 1, never absurd.
constexpr double kLargestWindowSide = 100000;

int window_side(double requested, double smallest) {
  return static_cast<int>(std::clamp(requested, smallest, kLargestWindowSide));
}

}  // namespace

ShellOperations GtkShell::window_operations() {
  // The window's size from a size operation's arguments; the first that does not read is the
  // error.
  auto read_size = [](const CallArgs& args) -> Expected<std::pair<double, double>, std::string> {
    auto width = args.number("width");
    if (!width)
      return fail(std::move(width).error());
    auto height = args.number("height");
    if (!height)
      return fail(std::move(height).error());
    return std::make_pair(*width, *height);
  };
  auto window = [this] { return GTK_WINDOW(parts_->window); };
  auto reply_json = [](BridgeReply& reply, const Json& value) { reply(to_compact_json(value)); };
  // To add an operation: one entry here, and its name in the permissions of app_config.cpp.
  return {
      {"app:version",
       [this, reply_json](const Json&, BridgeReply reply) { reply_json(reply, config_.version); }},
      {"app:identifier",
       [this, reply_json](const Json&, BridgeReply reply) {
         reply_json(reply, config_.identifier);
       }},
      {"app:name",
       [this, reply_json](const Json&, BridgeReply reply) {
         reply_json(reply, config_.product_name);
       }},
      {"window:scale_factor",
       [this, reply_json](const Json&, BridgeReply reply) {
         reply_json(reply, static_cast<double>(gtk_widget_get_scale_factor(parts_->window)));
       }},
      {"window:inner_size",
       [window, reply_json](const Json&, BridgeReply reply) {
         int width = 0;
         int height = 0;
         gtk_window_get_size(window(), &width, &height);
         reply_json(reply, Json{{"width", width}, {"height", height}});
       }},
      {"window:set_size",
       [window, read_size](const Json& raw, BridgeReply reply) {
         auto size = read_size(CallArgs("window:set_size", raw));
         if (!size) {
           reply(fail(std::move(size).error()));
           return;
         }
         gtk_window_resize(window(), window_side(size->first, 1), window_side(size->second, 1));
         reply(std::string("null"));
       }},
      {"window:set_min_size",
       [window, read_size](const Json& raw, BridgeReply reply) {
         auto size = read_size(CallArgs("window:set_min_size", raw));
         if (!size) {
           reply(fail(std::move(size).error()));
           return;
         }
         GdkGeometry hints{};
         hints.min_width = window_side(size->first, 0);
         hints.min_height = window_side(size->second, 0);
         gtk_window_set_geometry_hints(window(), nullptr, &hints, GDK_HINT_MIN_SIZE);
         reply(std::string("null"));
       }},
      {"window:current_monitor",
       [this, reply_json](const Json&, BridgeReply reply) {
         GdkDisplay* display = gtk_widget_get_display(parts_->window);
         GdkWindow* gdk_window = gtk_widget_get_window(parts_->window);
         GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                          : gdk_display_get_primary_monitor(display);
         if (!monitor)
           monitor = gdk_display_get_monitor(display, 0);
         if (!monitor) {
           reply(std::string("null"));
           return;
         }
         GdkRectangle area{};
         gdk_monitor_get_geometry(monitor, &area);
         const int scale = gdk_monitor_get_scale_factor(monitor);
         reply_json(reply,
                    Json{{"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
                         {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
                         {"scaleFactor", scale}});
       }},
      {"webview:set_webview_zoom",
       [this](const Json& raw, BridgeReply reply) {
         auto zoom = CallArgs("webview:set_webview_zoom", raw).number("value");
         if (!zoom) {
           reply(fail(std::move(zoom).error()));
           return;
         }
         // WebKit takes any positive level; the page offers 1 to 1.6.
         webkit_web_view_set_zoom_level(parts_->view, std::clamp(*zoom, 0.25, 5.0));
         reply(std::string("null"));
       }},
      {"process:exit",
       [this](const Json& raw, BridgeReply reply) {
         auto code = CallArgs("process:exit", raw).optional_int32("code");
         if (!code) {
           reply(fail(std::move(code).error()));
           return;
         }
         reply(std::string("null"));
         exit(code->value_or(0));
       }},
  };
}

}  // namespace ostrel
