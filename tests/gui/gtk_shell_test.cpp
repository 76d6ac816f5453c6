// The real window and page bridge, in this process, on a private X server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <webkit2/webkit2.h>

#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#undef Status

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/server_config.hpp"
#include "core/unique_fd.hpp"
#include "device/ws_listener_status.hpp"
#include "device/ws_server.hpp"
#include "shell/app_config.hpp"
#include "shell/dialogs.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/services.hpp"
#include "shell/tray_icon.hpp"
#include "support/server_fixture.hpp"
#include "support/temp_config.hpp"
#include "support/window_typist.hpp"
#include "support/ws_test_client.hpp"

namespace ostrel {
namespace {

// Runs the GTK main loop until the predicate holds (bounded).
bool pump_until(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

class GtkShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    shell =
        std::make_shared<GtkShell>(create_generated_context(), std::vector<std::string>{"ostrel"});
    shell->set_command_handler(
        [this](const std::string& command, const Json& args, BridgeReply reply) {
          calls.emplace_back(command, args);
          if (command == "echo") {
            reply(to_compact_json(args));
          } else if (command == "boom") {
            reply(fail("native.boardNotFound|x"));
          } else if (command == "get_run_in_background") {
            reply(std::string("true"));
          } else if (command == "report") {
            reports.push_back(args);
            reply(std::string("null"));
          } else {
            return false;
          }
          return true;
        });
  }

  // Asks the loaded page to call back; true once it has (the bridge is there and answers).
  bool page_ready() {
    for (const auto& [command, args] : calls) {
      if (command == "ready")
        return true;
    }
    if (++polls % 200 == 1)
      shell->evaluate_script("window.__OSTREL__ && window.__OSTREL__.invoke('ready', {});");
    return false;
  }
  int polls = 0;

  std::shared_ptr<GtkShell> shell;
  std::vector<std::pair<std::string, Json>> calls;
  std::vector<Json> reports;
};

TEST_F(GtkShellTest, TheWindowStartsHiddenWithItsTitleAndSize) {
  EXPECT_FALSE(shell->window_visible());
  EXPECT_EQ(shell->window_title(), "Ostrel Companion");
  ASSERT_TRUE(shell->show_main_window().has_value());
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  EXPECT_EQ(shell->window_size(), std::make_pair(1280, 768));
  ASSERT_TRUE(shell->hide_to_background().has_value());
  ASSERT_TRUE(pump_until([&] { return !shell->window_visible(); }));
}

// The window manager's icon of the window (_NET_WM_ICON: width, height, then ARGB pixels)
// is the companion's own image, so the task bar and the window switcher show it.
TEST_F(GtkShellTest, TheWindowCarriesTheCompanionsIcon) {
  ASSERT_TRUE(shell->show_main_window().has_value());
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  GdkWindow* window = gtk_widget_get_window(shell->window_widget());
  ASSERT_NE(window, nullptr);
  Display* display = GDK_WINDOW_XDISPLAY(window);
  unsigned char* data = nullptr;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  ASSERT_EQ(XGetWindowProperty(display, GDK_WINDOW_XID(window),
                               XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                               XA_CARDINAL, &type, &format, &count, &remaining, &data),
            Success);
  std::unique_ptr<unsigned char, int (*)(void*)> owned(data, XFree);
  ASSERT_EQ(format, 32) << "no icon on the window";
  const auto* values = reinterpret_cast<const unsigned long*>(data);  // format 32 is long
  const TrayIconImage image = draw_app_icon();
  ASSERT_GE(count, 2u);
  ASSERT_EQ(values[0], static_cast<unsigned long>(image.width));
  ASSERT_EQ(values[1], static_cast<unsigned long>(image.height));
  ASSERT_GE(count, 2u + image.rgba.size() / 4);
  for (std::size_t i = 0; i < image.rgba.size() / 4; ++i) {
    const std::uint8_t* p = &image.rgba[4 * i];
    const unsigned long argb =
        (static_cast<unsigned long>(p[3]) << 24) | (p[0] << 16) | (p[1] << 8) | p[2];
    ASSERT_EQ(values[2 + i] & 0xffffffffUL, argb) << "pixel " << i;
  }
}

TEST_F(GtkShellTest, ThePageInvokesCommandsAndHearsEvents) {
  shell->load_page();
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return page_ready(); })) << "the page never called the core";

  shell->evaluate_script(R"JS(
    const bridge = window.__OSTREL__;
    bridge.invoke('echo', { a: 1, text: 'Tiếng Việt' }).then((r) => bridge.invoke('report', { ok: r }));
    bridge.invoke('boom').catch((e) => bridge.invoke('report', { err: String(e && e.message || e) }));
    bridge.invoke('no_such_command').catch((e) => bridge.invoke('report', { missing: String(e && e.message || e) }));
    bridge.shell('window:show').catch((e) => bridge.invoke('report', { refused: String(e && e.message || e) }));
    bridge.shell('app:version').then((v) => bridge.invoke('report', { version: v }));
    bridge.listen('ping-event', (e) => bridge.invoke('report', { event: e.payload }));
    bridge.invoke('report', { listening: true });
  )JS");
  ASSERT_TRUE(pump_until([&] { return reports.size() >= 6; }));
  ASSERT_TRUE(shell->emit("ping-event", R"({"x":[1,"y"]})").has_value());
  ASSERT_TRUE(pump_until([&] { return reports.size() >= 7; }));

  std::map<std::string, Json> seen;
  for (const auto& report : reports) {
    for (const auto& [key, value] : report.items())
      seen[key] = value;
  }
  EXPECT_EQ(seen["ok"], Json::parse(R"({"a":1,"text":"Tiếng Việt"})"));
  EXPECT_NE(seen["err"].get<std::string>().find("native.boardNotFound|x"), std::string::npos);
  EXPECT_NE(seen["missing"].get<std::string>().find("no_such_command"), std::string::npos);
  EXPECT_NE(seen["refused"].get<std::string>().find("window:show not allowed"), std::string::npos);
  EXPECT_EQ(seen["version"], "26.11.2622");
  EXPECT_EQ(seen["event"], Json::parse(R"({"x":[1,"y"]})"));
}

// Each device list replaces the one before on the page: lists that queue up while the main
// loop is busy reach it as the newest alone, and other events still arrive one by one.
TEST_F(GtkShellTest, WhileTheMainLoopIsBusyThePageGetsOnlyTheNewestDeviceList) {
  shell->load_page();
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return page_ready(); })) << "the page never called the core";
  shell->evaluate_script(R"JS(
    const bridge = window.__OSTREL__;
    bridge.listen('clients-changed', (e) => bridge.invoke('report', { list: e.payload }));
    bridge.listen('ping-event', (e) => bridge.invoke('report', { ping: e.payload }));
    bridge.invoke('report', { listening: true });
  )JS");
  ASSERT_TRUE(pump_until([&] { return !reports.empty(); }));

  // From another thread while this one, the main thread, runs no loop: every delivery waits.
  std::thread([&] {
    for (int i = 1; i <= 50; ++i) {
      (void)shell->emit("clients-changed", "[" + std::to_string(i) + "]");
      if (i % 10 == 0)
        (void)shell->emit("ping-event", std::to_string(i));
    }
  }).join();
  auto seen = [&](const char* key, const Json& value) {
    return std::any_of(reports.begin(), reports.end(), [&](const Json& report) {
      return report.contains(key) && report[key] == value;
    });
  };
  ASSERT_TRUE(pump_until([&] { return seen("ping", 50) && seen("list", Json::array({50})); }));

  std::vector<Json> lists;
  std::vector<Json> pings;
  for (const auto& report : reports) {
    if (report.contains("list"))
      lists.push_back(report["list"]);
    if (report.contains("ping"))
      pings.push_back(report["ping"]);
  }
  EXPECT_EQ(lists, std::vector<Json>{Json::array({50})});
  EXPECT_EQ(pings, (std::vector<Json>{10, 20, 30, 40, 50}));
}

// A flood of events while the main loop is busy: the page gets none of the devices' presses
// (it does not listen to them), no more of the events it may miss than may wait, and the
// event that must arrive, after them.
TEST_F(GtkShellTest, AFloodOfEventsReachesThePageWithinItsBound) {
  shell->load_page();
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return page_ready(); })) << "the page never called the core";
  shell->evaluate_script(R"JS(
    const bridge = window.__OSTREL__;
    const heard = { presses: 0, pings: 0 };
    bridge.listen('trigger-macro', () => { heard.presses += 1; });
    bridge.listen('ping-event', () => { heard.pings += 1; });
    bridge.listen('tray-open', (e) => bridge.invoke('report', { ...heard, last: e.payload }));
    bridge.invoke('report', { listening: true });
  )JS");
  ASSERT_TRUE(pump_until([&] { return !reports.empty(); }));

  constexpr int kFlood = 20'000;
  const std::string press = R"({"id":"b","label":")" + std::string(1000, 'x') + R"("})";
  std::thread([&] {
    for (int i = 0; i < kFlood; ++i) {
      (void)shell->emit("trigger-macro", press);
      (void)shell->emit("ping-event", std::to_string(i));
    }
    (void)shell->emit("tray-open", R"("flood-over")");
  }).join();
  const auto last = [&]() -> const Json* {
    for (const auto& report : reports) {
      if (report.contains("last"))
        return &report;
    }
    return nullptr;
  };
  ASSERT_TRUE(pump_until([&] { return last() != nullptr; }));
  const Json& heard = *last();
  EXPECT_EQ(heard["last"], "flood-over");
  EXPECT_EQ(heard["presses"], 0);
  EXPECT_GE(heard["pings"].get<int>(), 1);
  EXPECT_LE(heard["pings"].get<std::size_t>(), PageEventQueue::kMostWaiting);
}

TEST_F(GtkShellTest, ClosingHidesWhenTheHandlerKeepsTheWindowElseExits) {
  bool keep = true;
  shell->set_close_handler([&] { return keep; });
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  bool capture_released = false;
  shell->set_shortcut_capture([&](bool on) { capture_released = !on; });
  shell->set_close_handler([&] {
    if (keep)
      (void)shell->hide_to_background();
    return keep;
  });
  shell->request_close();
  ASSERT_TRUE(pump_until([&] { return !shell->window_visible(); }));
  EXPECT_TRUE(capture_released);
  EXPECT_EQ(shell->exit_code(), 0);

  keep = false;
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  shell->exit(7);  // a code other than the close's
  shell->request_close();
  pump_until([] { return false; }, std::chrono::seconds(1));
  EXPECT_EQ(shell->exit_code(), 0);
}

GtkWidget* find_message_dialog() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

TEST_F(GtkShellTest, ConfirmAsksANativeQuestionAndResolvesToTheAnswer) {
  shell->add_shell_operations(make_dialog_operations(shell));
  shell->load_page();
  ASSERT_TRUE(pump_until([&] { return page_ready(); }));
  for (const auto& [response, expected] :
       {std::make_pair(GTK_RESPONSE_YES, true), std::make_pair(GTK_RESPONSE_NO, false)}) {
    reports.clear();
    shell->evaluate_script(
        "window.confirm('Xoá bảng này?').then((a) => window.__OSTREL__.invoke('report', {answer: "
        "a}));");
    ASSERT_TRUE(pump_until([] { return find_message_dialog() != nullptr; }));
    gtk_dialog_response(GTK_DIALOG(find_message_dialog()), response);
    ASSERT_TRUE(pump_until([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0]["answer"], expected);
  }
}

TEST_F(GtkShellTest, ClosingToTheBackgroundWithoutATrayHostKeepsTheWindowReachable) {
  auto services = std::make_shared<DesktopServices>(shell);
  ASSERT_TRUE(services->commands().create_tray().has_value());
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  // This X server has no system tray and the session no StatusNotifier host.
  services->close_to_background();  // hiding would take effect at once, on this thread
  EXPECT_TRUE(shell->window_visible()) << "hidden with nothing to bring it back";
  services->commands().remove_tray();
}

WebKitWebView* view_of(GtkShell& shell) {
  return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(shell.window_widget())));
}

// Counts the view's navigation decisions, whoever answers them.
struct NavigationCounter {
  explicit NavigationCounter(WebKitWebView* view) : view(view) {
    signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
    hook = g_signal_add_emission_hook(signal, 0, &NavigationCounter::count, this, nullptr);
  }
  ~NavigationCounter() { g_signal_remove_emission_hook(signal, hook); }
  static gboolean count(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* self = static_cast<NavigationCounter*>(data);
    if (g_value_get_object(&values[0]) != self->view)
      return TRUE;
    ++self->decisions;
    auto* decision = static_cast<WebKitPolicyDecision*>(g_value_get_object(&values[1]));
    if (WEBKIT_IS_NAVIGATION_POLICY_DECISION(decision)) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      self->requested.push_back(
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    return TRUE;
  }
  WebKitWebView* view;
  std::vector<std::string> requested;
  guint signal = 0;
  gulong hook = 0;
  int decisions = 0;
};

// Documents that would use the bridge if the view ever showed them.
const char* const kDroppedPage =
    "<script>window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify("
    "{kind:'invoke',command:'report',args:{dropped:true}}))</script>";

TEST_F(GtkShellTest, TheViewNeverLeavesThePage) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel-dropped-page";
  std::filesystem::create_directories(dir);
  const auto dropped = dir / "layout.html";
  {
    std::ofstream out(dropped);
    out << kDroppedPage;
  }
  shell->load_page();
  ASSERT_TRUE(pump_until([&] { return page_ready(); }));
  WebKitWebView* view = view_of(*shell);
  NavigationCounter navigations(view);
  // A dropped file or link reaches WebKit as a load of its address; the page itself may try
  // to go elsewhere.
  const std::string file_uri = "file://" + dropped.string();
  const std::pair<std::string, std::function<void()>> attempts[] = {
      {"drop of a file", [&] { webkit_web_view_load_uri(view, file_uri.c_str()); }},
      {"drop of a link", [&] { webkit_web_view_load_uri(view, "http://127.0.0.1:61999/x.html"); }},
      {"page goes elsewhere",
       [&] { shell->evaluate_script("location.href = 'http://127.0.0.1:61999/layout.json'"); }},
  };
  for (const auto& [what, attempt] : attempts) {
    const int before = navigations.decisions;
    attempt();
    ASSERT_TRUE(pump_until([&] { return navigations.decisions > before; })) << what;
    calls.clear();
    ASSERT_TRUE(pump_until([&] { return page_ready(); })) << "the page answers after: " << what;
    EXPECT_TRUE(shell->showing_page()) << what << ": " << shell->shown_uri();
    EXPECT_TRUE(reports.empty()) << what;
  }
  std::filesystem::remove_all(dir);
}

// Counts emissions of one widget signal on one widget.
struct SignalCounter {
  SignalCounter(GtkWidget* widget, const char* name) : widget(widget) {
    signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
    hook = g_signal_add_emission_hook(signal, 0, &SignalCounter::count, this, nullptr);
  }
  ~SignalCounter() { g_signal_remove_emission_hook(signal, hook); }
  static gboolean count(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* self = static_cast<SignalCounter*>(data);
    if (g_value_get_object(&values[0]) == self->widget)
      ++self->emissions;
    return TRUE;
  }
  GtkWidget* widget;
  guint signal = 0;
  gulong hook = 0;
  int emissions = 0;
};

void offer_address(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                   gpointer address) {
  const gchar* uris[] = {static_cast<const std::string*>(address)->c_str(), nullptr};
  gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
}

// The top-level window that a press at the point lands on.
Window window_at(Display* x, int at_x, int at_y) {
  Window child = 0;
  int unused_x = 0;
  int unused_y = 0;
  XTranslateCoordinates(x, DefaultRootWindow(x), DefaultRootWindow(x), at_x, at_y, &unused_x,
                        &unused_y, &child);
  return child;
}

// Lets the X server and GTK handle everything sent so far.
void settle(Display* x) {
  XSync(x, False);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST_F(GtkShellTest, DroppedFilesAndLinksLeaveThePageInPlace) {
  const auto dir = std::filesystem::temp_directory_path() / "ostrel-dropped-file";
  std::filesystem::create_directories(dir);
  const auto dropped = dir / "layout.json.html";
  {
    std::ofstream out(dropped);
    out << kDroppedPage;
  }
  shell->load_page();
  (void)shell->show_main_window();
  gtk_window_move(GTK_WINDOW(shell->window_widget()), 0, 0);
  ASSERT_TRUE(pump_until([&] { return page_ready(); }));
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  SignalCounter motions(GTK_WIDGET(view_of(*shell)), "drag-motion");
  SignalCounter drops(GTK_WIDGET(view_of(*shell)), "drag-drop");
  NavigationCounter navigations(view_of(*shell));

  for (const std::string& uri :
       {"file://" + dropped.string(), std::string("http://127.0.0.1:61999/x.html")}) {
    // Another program's window offering the address, dragged with the pointer onto the page.
    GtkWidget* source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(source), 200, 200);
    gtk_window_move(GTK_WINDOW(source), 1350, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), box);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1,
                        static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(offer_address),
                     const_cast<std::string*>(&uri));
    GdkDragContext* drag = nullptr;
    g_signal_connect(box, "drag-begin",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gpointer out) {
                       *static_cast<GdkDragContext**>(out) = context;
                     }),
                     &drag);
    int failed = -1;  // why GTK gave the drag up, if it did
    g_signal_connect(box, "drag-failed",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult result,
                                    gpointer out) -> gboolean {
                       *static_cast<int*>(out) = result;
                       return FALSE;
                     }),
                     &failed);
    bool ended = false;
    g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer flag) {
                       *static_cast<bool*>(flag) = true;
                     }),
                     &ended);
    gtk_widget_show_all(source);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(box); }));

    const int before = motions.emissions;
    const int dropped_before = drops.emissions;
    XTestFakeMotionEvent(x, -1, 1450, 200, CurrentTime);
    settle(x);
    // A refused drag's icon flies back to where that drag began, here, before it goes: the
    // press must land on the source, not on the last drag's icon (which would then hold the
    // pointer for as long as the button is down). Nothing moves the icon between this look and
    // the press: this process animates it, and its main loop does not run in between.
    const Window source_window = gdk_x11_window_get_xid(gtk_widget_get_window(source));
    ASSERT_TRUE(pump_until([&] { return window_at(x, 1450, 200) == source_window; }));
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    settle(x);
    for (int step = 1; step <= 24; ++step) {
      XTestFakeMotionEvent(x, -1, 1450 - step * 35, 200 + step * 8, CurrentTime);
      settle(x);
    }
    ASSERT_TRUE(pump_until([&] { return motions.emissions > before; }))
        << "the drag reached the page: " << uri << ", drag began " << (drag != nullptr)
        << ", failed with " << failed << ", ended " << ended;
    // Released once the window has said it takes the drop, as a person sees from the cursor.
    ASSERT_TRUE(pump_until([&] { return drag && gdk_drag_context_get_selected_action(drag); }));
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
    settle(x);
    ASSERT_TRUE(pump_until([&] { return ended; })) << uri;
    ASSERT_TRUE(pump_until([&] { return drops.emissions > dropped_before; })) << uri;

    // The page's next answer comes after anything the drop set going in the page.
    calls.clear();
    ASSERT_TRUE(pump_until([&] { return page_ready(); })) << "the page answers after " << uri;
    EXPECT_TRUE(shell->showing_page()) << uri << ": " << shell->shown_uri();
    EXPECT_EQ(std::count(navigations.requested.begin(), navigations.requested.end(), uri), 0)
        << uri;
    EXPECT_TRUE(reports.empty()) << uri;
    gtk_widget_destroy(source);
  }
  std::filesystem::remove_all(dir);
}

TEST_F(GtkShellTest, ADocumentOfAnotherOriginGetsNoBridge) {
  shell->load_page();
  ASSERT_TRUE(pump_until([&] { return page_ready(); }));
  // Suppose something did bring a foreign document into the view: let its load through.
  WebKitWebView* view = view_of(*shell);
  g_signal_handlers_block_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, shell.get());
  webkit_web_view_load_html(view, R"(<script>
      const handler = window.webkit.messageHandlers.ostrel;
      handler.postMessage(JSON.stringify({kind: 'invoke', command: 'report', args: {foreign: true}}))
        .then(() => { document.title = 'served'; },
              (e) => { document.title = 'refused ' + typeof window.__OSTREL__; });
    </script>)",
                            "http://127.0.0.1:9/");
  ASSERT_TRUE(pump_until([&] {
    const std::string title =
        webkit_web_view_get_title(view) ? webkit_web_view_get_title(view) : "";
    return title.starts_with("refused") || title.starts_with("served");
  }));
  EXPECT_STREQ(webkit_web_view_get_title(view), "refused undefined");
  EXPECT_TRUE(reports.empty());
  g_signal_handlers_unblock_matched(view, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, shell.get());
}

TEST_F(GtkShellTest, WronglyTypedArgumentsOfEveryShellOperationAreErrors) {
  auto services = std::make_shared<DesktopServices>(shell);
  shell->add_shell_operations(make_dialog_operations(shell));
  shell->add_shell_operations(services->operations());
  shell->load_page();
  ASSERT_TRUE(pump_until([&] { return page_ready(); }));
  struct Case {
    const char* operation;
    const char* args;
    const char* key;  // named in the error
  };
  const Case cases[] = {
      {"window:set_size", R"({"width": "wide", "height": 600})", "width"},
      {"window:set_size", R"({"width": 800})", "height"},
      {"window:set_size", R"("800x600")", "width"},
      {"window:set_min_size", R"({"width": 800, "height": [600]})", "height"},
      {"webview:set_webview_zoom", R"({"value": "1.25"})", "value"},
      {"process:exit", R"({"code": "1"})", "code"},
      {"process:exit", R"({"code": 1.5})", "code"},
      {"process:exit", R"({"code": 4294967296})", "code"},
      {"dialog:message", R"({"message": 5})", "message"},
      {"dialog:message", R"({"message": "x", "title": {}})", "title"},
      {"dialog:message", R"({"message": "x", "buttons": true})", "buttons"},
      {"dialog:open", R"({"filters": "json"})", "filters"},
      {"dialog:open", R"({"filters": [{"name": 1, "extensions": ["json"]}]})", "filters"},
      {"dialog:save", R"({"defaultPath": 3})", "defaultPath"},
      {"dialog:save", R"({"filters": [{"name": "JSON", "extensions": [7]}]})", "filters"},
      {"updater:download_and_install", R"({"channel": 7})", "channel"},
  };
  for (const auto& c : cases) {
    reports.clear();
    shell->evaluate_script(std::string("window.__OSTREL__.shell('") + c.operation + "', " + c.args +
                           ").then(() => window.__OSTREL__.invoke('report', {ok: true}), (e) => "
                           "window.__OSTREL__.invoke('report', {error: String(e && e.message "
                           "|| e)}));");
    ASSERT_TRUE(pump_until([&] { return !reports.empty(); })) << c.operation << " " << c.args;
    ASSERT_TRUE(reports[0].contains("error")) << c.operation << " " << c.args;
    EXPECT_NE(reports[0]["error"].get<std::string>().find(std::string("`") + c.key + "`"),
              std::string::npos)
        << reports[0];
  }
  // Messages that are not even shaped like calls.
  for (const char* message : {R"({"kind": 5})", R"({"kind": "shell", "operation": 3})",
                              R"({"kind": "invoke", "command": ["x"]})", "[]"}) {
    reports.clear();
    shell->evaluate_script(std::string("window.webkit.messageHandlers.ostrel.postMessage('") +
                           message +
                           "').catch((e) => window.__OSTREL__.invoke('report', {error: "
                           "String(e && e.message || e)}));");
    ASSERT_TRUE(pump_until([&] { return !reports.empty(); })) << message;
    EXPECT_TRUE(reports[0].contains("error")) << message;
  }
  EXPECT_EQ(shell->exit_code(), 0) << "no malformed exit ended the program";
  EXPECT_EQ(find_message_dialog(), nullptr) << "no malformed dialog was shown";
}

// A page of two fields, of the page's origin, that takes one kind of input event slowly: its
// handler holds the page for a second, as a busy machine does. Once it has taken the release
// of the last key typed, it tells what each field holds.
std::string two_fields_page(const std::string& slow_event) {
  return R"(<!doctype html><body style="margin:0">
    <input id="first" style="position:absolute;left:20px;top:20px;width:300px;height:40px">
    <input id="second" style="position:absolute;left:20px;top:120px;width:300px;height:40px">
    <script>
      const slow = ')" +
         slow_event + R"(';
      let last = '';
      addEventListener(slow, (e) => {
        // Motion to where the pointer already is (the engine's own after a layout) is not held.
        const where = e.clientX + ',' + e.clientY;
        if (slow === 'mousemove' && where === last) return;
        last = where;
        const end = performance.now() + 1000;
        while (performance.now() < end) {}
      }, true);
      addEventListener('keyup', (e) => {
        if (e.key === 'd')
          window.__OSTREL__.invoke('report', {
            first: document.getElementById('first').value,
            second: document.getElementById('second').value });
      }, true);
      window.__OSTREL__.invoke('report', { ready: true });
    </script>)";
}

// The first field clicked, "ab" typed, the second clicked, "cd" typed, all at once.
TEST_F(GtkShellTest, KeysAndClicksReachTheFieldsInTheOrderTheyWereGiven) {
  (void)shell->show_main_window();
  ASSERT_TRUE(pump_until([&] { return shell->window_visible(); }));
  testing::WindowTypist person;
  ASSERT_TRUE(pump_until([&] { return person.attach("Ostrel Companion", 1000); }));
  ASSERT_TRUE(pump_until(
      [&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(shell->window_widget())); }));

  struct Case {
    const char* slow_event;
    const char* what;
  };
  const Case cases[] = {
      // The view hands a click on only once the page has taken the pointer motion before it,
      // and keys at once: the keys typed after the click would reach the page first.
      {"mousemove", "the page takes pointer motion slowly"},
      // The view hands keys on one at a time and a click at once: the click would reach the
      // page before the keys typed ahead of it.
      {"keydown", "the page takes keys slowly"},
  };
  const std::string address = std::string(kPageOrigin) + "/two-fields.html";
  for (const Case& c : cases) {
    reports.clear();
    webkit_web_view_load_html(view_of(*shell), two_fields_page(c.slow_event).c_str(),
                              address.c_str());
    ASSERT_TRUE(pump_until([&] { return !reports.empty(); })) << c.what;
    reports.clear();
    person.click(100, 40);
    person.key('a');
    person.key('b');
    person.click(100, 140);
    person.key('c');
    person.key('d');
    person.sync();
    ASSERT_TRUE(pump_until([&] { return !reports.empty(); })) << c.what;
    EXPECT_EQ(reports[0].value("first", ""), "ab") << c.what;
    EXPECT_EQ(reports[0].value("second", ""), "cd") << c.what;
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// The real page in the real window, wired to the real dispatcher and device server: the
// layout it pushes at start reaches a connected device.
TEST(PageInWindow, ItsLayoutReachesAConnectedDevice) {
  testing::ServerFixture server;
  auto shell =
      std::make_shared<GtkShell>(create_generated_context(), std::vector<std::string>{"ostrel"});
  auto services = std::make_shared<DesktopServices>(shell);
  AppRef app = shell;
  shell->set_command_handler(
      [app, services](const std::string& command, const Json& args, BridgeReply reply) {
        return dispatch_ui_command(app, services->commands(), command, args, std::move(reply));
      });
  testing::WsTestClient device(server.port());
  device.sync();

  shell->load_page();
  (void)shell->show_main_window();
  // The device reads on a thread of its own while this one runs the window's loop. The
  // bounds only end a failing run: a loaded machine takes long to load the page.
  auto reading = std::async(std::launch::async, [&device] {
    return device.read_type("sync_layout", std::chrono::seconds(120));
  });
  ASSERT_TRUE(pump_until(
      [&] { return reading.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      std::chrono::seconds(130)));
  const auto layout = reading.get();
  ASSERT_TRUE(layout.has_value());
  const Json document = Json::parse(*layout)["payload"];
  EXPECT_TRUE(document.contains("boards")) << document;
  EXPECT_EQ(Json::parse(server.config().read("layout.json")), document);
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

// What the page shows of the device port, as the page itself reads it from its document.
struct ListenerView {
  std::string lang;
  std::string dot_class;
  std::string dot_title;
  std::vector<std::string> dialog_lines;
  bool failure_shown = false;
  bool code = false;
  std::string endpoint;
  std::string bar;  // what the bar says instead of the address
};

constexpr const char* kReadListenerView = R"((() => {
  const dot = document.querySelector('[data-testid=listener-dot]');
  const lines = [...document.querySelectorAll('[data-testid=pairing-waiting] p')].map((p) => p.innerText);
  window.__OSTREL__.invoke('report', {
    lang: document.documentElement.lang, dotClass: dot ? dot.className : '', dotTitle: dot ? dot.title : '',
    lines, failure: !!document.querySelector('[data-testid=pairing-failure]'),
    code: !!document.querySelector('[data-testid=qr-code] svg'),
    endpoint: document.querySelector('[data-testid=endpoint]')?.innerText ?? '',
    bar: document.querySelector('[data-testid=endpoint-failure]')?.innerText ?? '' });
})())";

// The real page in the real window, wired to the real dispatcher and device server, with the
// device port taken by another socket: the failure reaches the page from the core, and a later
// start that binds brings the code back.
TEST(PageInWindow, ADevicePortTakenByAnotherProgramIsNamedUntilAStartBindsIt) {
  testing::TempConfig config;
  // The server's threads read the environment for the rest of the process.
  config.keep_environment();
  // Close-on-exec, so the web processes the window starts do not keep the port open.
  UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken.get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::uint16_t port = ntohs(address.sin_port);
  ASSERT_TRUE(block_on(write_server_config(config.config_dir(), ServerConfig{port, false, 8090})));

  auto shell =
      std::make_shared<GtkShell>(create_generated_context(), std::vector<std::string>{"ostrel"});
  auto services = std::make_shared<DesktopServices>(shell);
  AppRef app = shell;
  std::vector<Json> reports;
  shell->set_command_handler(
      [app, services, &reports](const std::string& command, const Json& args, BridgeReply reply) {
        if (command == "report") {
          reports.push_back(args);
          reply(std::string("null"));
          return true;
        }
        return dispatch_ui_command(app, services->commands(), command, args, std::move(reply));
      });
  spawn(run_ws_server(app));
  ASSERT_TRUE(pump_until([] { return read_ws_listener_status().bind_error.has_value(); }));

  shell->load_page();
  (void)shell->show_main_window();
  ListenerView seen;
  int polls = 0;
  // Until the page shows what `wanted` looks for; bounded only to end a failing run.
  auto page_shows = [&](const std::function<bool(const ListenerView&)>& wanted) {
    return pump_until([&] {
      if (!reports.empty()) {
        const Json last = reports.back();
        reports.clear();
        seen = {last.value("lang", ""),       last.value("dotClass", ""),
                last.value("dotTitle", ""),   last.value("lines", std::vector<std::string>{}),
                last.value("failure", false), last.value("code", false),
                last.value("endpoint", ""),   last.value("bar", "")};
        if (wanted(seen))
          return true;
      }
      if (++polls % 200 == 1)
        shell->evaluate_script(kReadListenerView);
      return false;
    });
  };
  const std::string n = std::to_string(port);
  const std::map<std::string, std::vector<std::string>> failure = {
      {"en",
       {"Port " + n + " could not be opened.", "Another program is already using it.",
        "Choose another port in Settings → Network; saving restarts the app on it."}},
      {"vi",
       {"Không mở được cổng " + n + ".", "Một chương trình khác đang dùng cổng này.",
        "Hãy chọn cổng khác trong Cài đặt → Network; khi lưu, ứng dụng sẽ khởi động lại với cổng "
        "đó."}},
  };
  const std::map<std::string, std::string> listening = {{"en", "Listening on port " + n + "."},
                                                        {"vi", "Đang nghe ở cổng " + n + "."}};
  auto joined = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
      text += (text.empty() ? "" : " ") + line;
    return text;
  };

  ASSERT_TRUE(page_shows([](const ListenerView& v) {
    return v.dot_class.find("warning") != std::string::npos && !v.dot_title.empty();
  })) << "the page never named the failure on its dot: "
      << seen.dot_class << " " << seen.dot_title;
  ASSERT_TRUE(failure.contains(seen.lang)) << seen.lang;
  EXPECT_EQ(seen.dot_title, joined(failure.at(seen.lang)));
  EXPECT_EQ(seen.bar, failure.at(seen.lang).front());

  // The tray's "Show connection QR code", again until the page listens (it opens one dialog).
  ASSERT_TRUE(page_shows([&app](const ListenerView& v) {
    if (v.failure_shown)
      return true;
    (void)app->emit("tray-open", "\"qr\"");
    return false;
  })) << "the dialog never opened";
  EXPECT_EQ(seen.dialog_lines, failure.at(seen.lang));
  EXPECT_FALSE(seen.code);

  // The other program lets go of the port and the companion starts its server again.
  taken.reset();
  spawn(run_ws_server(app));
  ASSERT_TRUE(page_shows([](const ListenerView& v) {
    return v.dot_class.find("online") != std::string::npos && !v.failure_shown;
  })) << "the page kept the failure: "
      << seen.dot_title;
  EXPECT_EQ(seen.dot_title, listening.at(seen.lang));
  EXPECT_EQ(seen.bar, "");
  // Without a network address (a machine with no default route) the dialog says so instead.
  if (seen.endpoint != "—") {
    EXPECT_TRUE(page_shows([](const ListenerView& v) { return v.code; }))
        << "the dialog never showed the code";
  }
}

}  // namespace
}  // namespace ostrel
