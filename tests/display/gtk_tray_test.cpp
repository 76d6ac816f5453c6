#include "shell/gtk_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "core/app_prefs.hpp"
#include "core/layout_store.hpp"
#include "desktop_environment.hpp"
#include "device/client_registry.hpp"
#include "device/ws_listener_status.hpp"
#include "platform/freed_memory.hpp"
#include "support/process_memory.hpp"
#include "support/recording_app.hpp"
#include "support/temp_config.hpp"

namespace ostrel {
namespace {

using Lines = std::vector<std::string>;

class FakeAutostart final : public AutostartControl {
 public:
  bool on = false;
  Expected<bool, std::string> is_enabled() override { return on; }
  Status enable() override {
    on = true;
    return {};
  }
  Status disable() override {
    on = false;
    return {};
  }
};

class NoExit final : public AppExit {
 public:
  void exit_app(int) override {}
};

// The GtkMenu as lines: `<kind> <widget name> "<label>"`, " disabled" for an insensitive
// item, " checked" for an active check item; submenus indented.
void describe(GtkMenu* menu, const std::string& indent, Lines& lines) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* node = children; node; node = node->next) {
    GtkWidget* widget = GTK_WIDGET(node->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(widget)) {
      lines.push_back(indent + "---");
      continue;
    }
    GtkMenuItem* item = GTK_MENU_ITEM(widget);
    GtkWidget* submenu = gtk_menu_item_get_submenu(item);
    const bool check = GTK_IS_CHECK_MENU_ITEM(widget);
    std::string line = indent +
                       (check     ? "check"
                        : submenu ? "menu"
                                  : "item") +
                       " " + gtk_widget_get_name(widget) + " \"" + gtk_menu_item_get_label(item) +
                       "\"";
    if (!gtk_widget_get_sensitive(widget))
      line += " disabled";
    if (check && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)))
      line += " checked";
    lines.push_back(line);
    if (submenu)
      describe(GTK_MENU(submenu), indent + "  ", lines);
  }
  g_list_free(children);
}

Lines outline(GtkMenu* menu) {
  Lines lines;
  if (menu)
    describe(menu, "", lines);
  return lines;
}

GtkMenuItem* find_item(GtkMenu* menu, std::string_view id) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkMenuItem* found = nullptr;
  for (GList* node = children; node && !found; node = node->next) {
    GtkWidget* widget = GTK_WIDGET(node->data);
    if (!GTK_IS_MENU_ITEM(widget))
      continue;
    if (gtk_widget_get_name(widget) == id) {
      found = GTK_MENU_ITEM(widget);
    } else if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget))) {
      found = find_item(GTK_MENU(submenu), id);
    }
  }
  g_list_free(children);
  return found;
}

class GtkTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    english_before = is_english_locale();
    set_english_locale(true);
    listener_before = read_ws_listener_status();
    replace_ws_listener_status({});
    const Json layout = normalize_layout(Json::parse(R"({
      "activeBoardId": "two",
      "boards": [{"id": "one", "name": "One"}, {"id": "two", "name": "Two"}]})"));
    ASSERT_TRUE(block_on(save_layout(*app, layout)).has_value());
  }

  void TearDown() override {
    tray.reset();
    testing::drain_main_loop();
    set_english_locale(english_before);
    replace_ws_listener_status(listener_before);
  }

  GtkTray& make_tray(std::optional<TrayIconImage> icon = draw_app_icon()) {
    tray = std::make_unique<GtkTray>(TrayServices{app, autostart, std::make_shared<NoExit>()},
                                     std::move(icon));
    return *tray;
  }

  testing::TempConfig config;
  std::shared_ptr<testing::RecordingApp> app = std::make_shared<testing::RecordingApp>();
  std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
  std::unique_ptr<GtkTray> tray;
  bool english_before = false;
  WsListenerStatus listener_before;
};

TEST_F(GtkTrayTest, CreateShowsTheMenuAndRefreshReplacesItWhole) {
  GtkTray& tray = make_tray();
  EXPECT_TRUE(tray.refresh().has_value());  // nothing to refresh yet
  EXPECT_FALSE(tray.exists());
  ASSERT_TRUE(tray.create().has_value());
  ASSERT_TRUE(tray.exists());
  EXPECT_STREQ(app_indicator_get_id(tray.indicator()), "main-tray");
  EXPECT_STREQ(app_indicator_get_title(tray.indicator()), "Ostrel Companion");
  EXPECT_EQ(app_indicator_get_status(tray.indicator()), APP_INDICATOR_STATUS_ACTIVE);
  EXPECT_EQ(app_indicator_get_menu(tray.indicator()), tray.menu());
  const Lines english{
      R"(item status "Running · no devices" disabled)",
      R"(item address "No network address" disabled)",
      "---",
      R"(menu devices "Devices")",
      R"(  item dev-none "No devices connected" disabled)",
      R"(menu boards "Board")",
      R"(  check board:one "One")",
      R"(  check board:two "Two" checked)",
      "---",
      R"(item show "Open Dashboard")",
      R"(item qr "Show connection QR code")",
      R"(item settings "Settings…")",
      "---",
      R"(check autostart "Launch at startup")",
      "---",
      R"(item quit "Quit")",
  };
  EXPECT_EQ(outline(tray.menu()), english);

  GtkMenu* old_menu = tray.menu();
  g_object_add_weak_pointer(G_OBJECT(old_menu), reinterpret_cast<gpointer*>(&old_menu));
  client_registry().register_client(*app, "10.0.0.7:5000", KickSignal::create(), 1);
  client_registry().update_client(*app, "10.0.0.7:5000", "Pixel", std::nullopt, true);
  autostart->on = true;
  set_english_locale(false);
  ASSERT_TRUE(tray.refresh().has_value());
  client_registry().unregister_client(*app, "10.0.0.7:5000");

  EXPECT_EQ(old_menu, nullptr) << "the replaced menu is destroyed, not leaked";
  EXPECT_EQ(app_indicator_get_menu(tray.indicator()), tray.menu());
  const Lines vietnamese{
      R"(item status "Đang chạy · 1 thiết bị" disabled)",
      R"(item address "Chưa có địa chỉ mạng" disabled)",
      "---",
      R"(menu devices "Thiết bị")",
      R"x(  item dev:10.0.0.7:5000 "Ngắt Pixel (chờ)")x",
      R"(menu boards "Board")",
      R"(  check board:one "One")",
      R"(  check board:two "Two" checked)",
      "---",
      R"(item show "Mở Dashboard")",
      R"(item qr "Hiện mã QR kết nối")",
      R"(item settings "Cài đặt…")",
      "---",
      R"(check autostart "Khởi động cùng hệ thống" checked)",
      "---",
      R"(item quit "Thoát")",
  };
  EXPECT_EQ(outline(tray.menu()), vietnamese);

  tray.remove();
  EXPECT_FALSE(tray.exists());
  EXPECT_EQ(tray.menu(), nullptr);
  EXPECT_TRUE(tray.refresh().has_value());
}

// A menu that listed two thousand devices gives the toolkit's memory back to the system once
// they are gone: GLib's own slice caches would keep every block of it for good.
TEST_F(GtkTrayTest, AMenuOfTwoThousandDevicesGivesItsMemoryBackOnceTheyAreGone) {
  if (testing::kSanitizerHeap)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory";
  GtkTray& tray = make_tray();
  ASSERT_TRUE(tray.create().has_value());
  // Each change announces the whole list of devices: the recording keeps none of them.
  auto come_and_go = [&](int devices) {
    for (int i = 0; i < devices; ++i) {
      client_registry().register_client(*app, "10.1.0.1:" + std::to_string(10000 + i),
                                        KickSignal::create(), 1);
      app->forget_events();
    }
    ASSERT_TRUE(tray.refresh().has_value());
    ASSERT_NE(outline(tray.menu())[0].find("Running · " + std::to_string(devices) + " devices"),
              std::string::npos);
    for (int i = 0; i < devices; ++i) {
      client_registry().unregister_client(*app, "10.1.0.1:" + std::to_string(10000 + i));
      app->forget_events();
    }
    ASSERT_TRUE(tray.refresh().has_value());
    testing::drain_main_loop();  // the toolkit lets go of the old menus from the loop
  };
  come_and_go(20);  // what the toolkit keeps for good: classes, styles, caches
  return_freed_memory();
  const long before = testing::rss_kib();
  come_and_go(2000);
  return_freed_memory();
  // GLib's slice caches kept 16.7 MB here; the heap keeps 2.5 MB, at times 8.7 MB when the
  // machine is busy.
  EXPECT_LT(testing::rss_kib() - before, 12 * 1024);
}

TEST_F(GtkTrayTest, IconIsTheGivenImageAndTheTitleNamesTheFlavour) {
  struct Case {
    const char* identifier;
    bool with_icon;
    const char* title;
  };
  const Case cases[] = {
      {"com.nordwyn.ostrel.app", true, "Ostrel Companion"},
      {"com.nordwyn.ostrel.app.dev", true, "Ostrel Companion (Dev)"},
      {"com.nordwyn.ostrel.app.DEV", false, "Ostrel Companion"},
  };
  for (const auto& c : cases) {
    app->set_identifier(c.identifier);
    GtkTray& tray = make_tray(c.with_icon ? std::optional(draw_app_icon()) : std::nullopt);
    ASSERT_TRUE(tray.create().has_value());
    EXPECT_STREQ(app_indicator_get_title(tray.indicator()), c.title);
    EXPECT_STREQ(app_indicator_get_label(tray.indicator()), nullptr) << "no text beside the icon";
    if (!c.with_icon) {
      EXPECT_STREQ(app_indicator_get_icon(tray.indicator()), "");
      continue;
    }
    // A theme path makes libayatana's fallback icon read past the theme's search path.
    EXPECT_EQ(app_indicator_get_icon_theme_path(tray.indicator()), nullptr);
    const std::filesystem::path file = app_indicator_get_icon(tray.indicator());
    ASSERT_TRUE(file.is_absolute()) << file;
    const auto dir = file.parent_path();
    GError* error = nullptr;
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), &error));
    ASSERT_TRUE(pixbuf) << (error ? error->message : "");
    ASSERT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 32);
    ASSERT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 32);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf.get()));
    const auto expected = draw_app_icon();
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    for (int y = 0; y < 32; ++y) {
      ASSERT_TRUE(std::equal(pixels + y * stride, pixels + y * stride + 32 * 4,
                             expected.rgba.begin() + y * 32 * 4))
          << "row " << y;
    }
    tray.remove();
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the icon folder goes with the tray";
  }
}

// Runs the main loop until the predicate holds; the bound only ends a failing test.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

TEST_F(GtkTrayTest, WithoutAStatusNotifierHostTheFallbackIconHasTheTitleAsTooltip) {
  app->set_identifier("com.nordwyn.ostrel.app.dev");
  GtkTray& tray = make_tray();
  ASSERT_TRUE(tray.create().has_value());
  ASSERT_TRUE(pump_until([&] { return tray.fallback_icon() != nullptr; }));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* tooltip = gtk_status_icon_get_tooltip_text(tray.fallback_icon());
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_STREQ(tooltip, "Ostrel Companion (Dev)");
  g_free(tooltip);
  EXPECT_FALSE(tray.host_present()) << "this X server has no system tray";
}

void pop_up_for_click(GtkWidget*, GdkEventButton* event, gpointer menu) {
  gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
}

TEST_F(GtkTrayTest, AnOpenMenuStaysOpenThroughARebuildThatFollowsWhenItCloses) {
  GtkTray& tray = make_tray();
  ASSERT_TRUE(tray.create().has_value());
  GtkMenu* open_menu = tray.menu();
  // Menus open from the fallback icon, which exists by then (its making closes open menus).
  ASSERT_TRUE(pump_until([&] { return tray.fallback_icon() != nullptr; }));
  // Opened as the fallback icon opens it: for a click of the pointer.
  GtkWidget* anchor = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(anchor), 60, 60);
  gtk_window_move(GTK_WINDOW(anchor), 0, 0);
  gtk_widget_add_events(anchor, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(anchor, "button-press-event", G_CALLBACK(pop_up_for_click), open_menu);
  gtk_widget_show(anchor);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(anchor); }));
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XTestFakeMotionEvent(x, -1, 20, 20, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XSync(x, False);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(open_menu)); }));

  testing::drain_main_loop();
  ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(open_menu)));
  client_registry().register_client(*app, "10.0.0.9:5000", KickSignal::create(), 1);
  ASSERT_TRUE(tray.refresh().has_value());  // a device connects while the menu is open
  testing::drain_main_loop();
  EXPECT_EQ(tray.menu(), open_menu);
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(open_menu)));

  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), True, CurrentTime);
  XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Escape), False, CurrentTime);
  XSync(x, False);
  ASSERT_TRUE(pump_until([&] { return tray.menu() != open_menu; })) << "rebuilt once closed";
  client_registry().unregister_client(*app, "10.0.0.9:5000");
  EXPECT_EQ(outline(tray.menu())[0], R"(item status "Running · 1 device" disabled)");
  gtk_widget_destroy(anchor);
}

TEST_F(GtkTrayTest, ClicksReachTheHandlerFromTheMainLoop) {
  GtkTray& tray = make_tray();
  ASSERT_TRUE(tray.create().has_value());

  gtk_menu_item_activate(find_item(tray.menu(), "show"));
  EXPECT_EQ(app->windows_shown(), 0) << "handled from the main loop, not inside the click";
  testing::drain_main_loop();
  EXPECT_EQ(app->windows_shown(), 1);

  gtk_menu_item_activate(find_item(tray.menu(), "status"));  // a text line: no action
  gtk_menu_item_activate(find_item(tray.menu(), "autostart"));
  testing::drain_main_loop();
  EXPECT_TRUE(autostart->on);
  EXPECT_EQ(app->tray_refreshes(), 1);
  EXPECT_EQ(app->windows_shown(), 1);
  EXPECT_TRUE(app->events().empty());

  std::promise<std::string> changed;
  app->listen("board-changed", [&changed](const std::string& id) { changed.set_value(id); });
  gtk_menu_item_activate(find_item(tray.menu(), "board:one"));
  testing::drain_main_loop();
  EXPECT_EQ(changed.get_future().get(), R"("one")");
}

}  // namespace
}  // namespace ostrel
