#include "shell/gtk_tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "shell/display_title.hpp"
#include "shell/tray_actions.hpp"

namespace ostrel {

namespace {

constexpr const char* kIconName = "ostrel-companion-tray";

// One menu click on its way from GTK to the handler.
struct ItemClick {
  std::shared_ptr<const TrayServices> services;
  std::string id;
};

void free_click(gpointer data) {
  std::unique_ptr<ItemClick> owned(static_cast<ItemClick*>(data));
}

void free_click_closure(gpointer data, GClosure*) {
  free_click(data);
}

gboolean run_click(gpointer data) {
  const auto* click = static_cast<const ItemClick*>(data);
  handle_tray_menu_event(*click->services, click->id);
  return G_SOURCE_REMOVE;
}

// The handler runs from the main loop rather than inside the click: it may rebuild the
// tray, and the menu of the item being activated must not be destroyed under GTK's feet.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto click = std::make_unique<ItemClick>(*static_cast<const ItemClick*>(data));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_click, click.release(), free_click);
}

GtkWidget* make_menu(const std::vector<TrayItem>& items,
                     const std::shared_ptr<const TrayServices>& services);

GtkWidget* make_item(const TrayItem& item, const std::shared_ptr<const TrayServices>& services) {
  GtkWidget* widget = nullptr;
  switch (item.kind) {
    case TrayItemKind::separator:
      return gtk_separator_menu_item_new();
    case TrayItemKind::check:
      widget = gtk_check_menu_item_new_with_label(item.label.c_str());
      // Before the click handler is connected: setting the mark emits "activate".
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      break;
    case TrayItemKind::submenu:
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), make_menu(item.children, services));
      break;
    case TrayItemKind::action:
    case TrayItemKind::text:
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      break;
  }
  gtk_widget_set_name(widget, item.id.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.kind == TrayItemKind::action || item.kind == TrayItemKind::check) {
    auto click = std::make_unique<ItemClick>(ItemClick{services, item.id});
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_item_activate), click.release(),
                          free_click_closure, GConnectFlags{});
  }
  return widget;
}

GtkWidget* make_menu(const std::vector<TrayItem>& items,
                     const std::shared_ptr<const TrayServices>& services) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items)
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_item(item, services));
  return menu;
}

// Never used for clicks: `handle_tray_menu_event` ignores every id when the application is
// gone, and a missing service reads as off.
class NoAutostart final : public AutostartControl {
 public:
  Expected<bool, std::string> is_enabled() override { return fail("no start-at-login service"); }
  Status enable() override { return fail("no start-at-login service"); }
  Status disable() override { return fail("no start-at-login service"); }
};

// The indicator with what libayatana leaves out: a tooltip on its fallback icon (tray hosts
// without StatusNotifier support get a GtkStatusIcon, whose hover text would otherwise be
// empty), and a handle on that fallback icon so we can tell whether any tray host shows it.
constexpr const char* kStatusIconKey = "ostrel-status-icon";

struct OstrelIndicator {
  AppIndicator parent;
};
struct OstrelIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(OstrelIndicator, ostrel_indicator, APP_INDICATOR_TYPE)

GtkStatusIcon* indicator_fallback(AppIndicator* indicator) {
  GtkStatusIcon* icon = APP_INDICATOR_CLASS(ostrel_indicator_parent_class)->fallback(indicator);
  if (icon) {
    const char* title = app_indicator_get_title(indicator);
    // libayatana's fallback is a GtkStatusIcon, deprecated in GTK 3 but the only kind there is.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon, title ? title : "");
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_object_set_data(G_OBJECT(indicator), kStatusIconKey, icon);
  }
  return icon;
}

void indicator_unfallback(AppIndicator* indicator, GtkStatusIcon* icon) {
  g_object_set_data(G_OBJECT(indicator), kStatusIconKey, nullptr);
  APP_INDICATOR_CLASS(ostrel_indicator_parent_class)->unfallback(indicator, icon);
}

void ostrel_indicator_class_init(OstrelIndicatorClass* klass) {
  klass->parent_class.fallback = indicator_fallback;
  klass->parent_class.unfallback = indicator_unfallback;
}

void ostrel_indicator_init(OstrelIndicator*) {}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  *static_cast<bool*>(data) = connected;
}

}  // namespace

// The icon as a PNG in a private folder that the indicator (and a tray host in another
// process) can read by name; removed with the tray.
class GtkTray::IconFile {
 public:
  static Expected<std::unique_ptr<IconFile>, std::string> write(const TrayIconImage& image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
      return fail("the tray icon is not a complete RGBA image");
    }
    std::error_code ignored;
    std::filesystem::path dir;
    for (const std::filesystem::path& base : {std::filesystem::path(g_get_user_runtime_dir()),
                                              std::filesystem::temp_directory_path(ignored)}) {
      std::string pattern = (base / "ostrel-tray-XXXXXX").string();
      if (::mkdtemp(pattern.data())) {
        dir = pattern;
        break;
      }
    }
    if (dir.empty())
      return fail("cannot make a folder for the tray icon");
    auto file = std::unique_ptr<IconFile>(new IconFile(dir));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB,
                                                          TRUE, 8, image.width, image.height,
                                                          image.width * 4, nullptr, nullptr));
    GError* raw_error = nullptr;
    const std::string path = file->file().string();
    if (!gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", &raw_error, nullptr)) {
      GErrorPtr error(raw_error);
      return fail("cannot write the tray icon: " + std::string(error ? error->message : ""));
    }
    return file;
  }

  ~IconFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  IconFile(const IconFile&) = delete;
  IconFile& operator=(const IconFile&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / (std::string(kIconName) + ".png"); }

 private:
  explicit IconFile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

GtkTray::GtkTray(TrayServices services, std::optional<TrayIconImage> icon)
    : services_(std::make_shared<const TrayServices>(std::move(services))),
      icon_(std::move(icon)) {}

GtkTray::~GtkTray() {
  *life_ = nullptr;
  remove();
}

GtkMenu* GtkTray::menu() const {
  return menu_ ? GTK_MENU(menu_.get()) : nullptr;
}

Expected<OwnedWidget, std::string> GtkTray::build_menu() const {
  AppRef app = services_->app.lock();
  if (!app)
    return fail("the application is gone");
  NoAutostart no_autostart;
  AutostartControl& autostart = services_->autostart ? *services_->autostart : no_autostart;
  const auto items = build_tray_menu(read_tray_state(*app, autostart));
  GtkWidget* menu = make_menu(items, services_);
  gtk_widget_show_all(menu);
  return OwnedWidget(GTK_WIDGET(g_object_ref_sink(menu)));
}

Status GtkTray::create() {
  if (indicator_)
    return refresh();
  if (!gdk_display_get_default())
    return fail("no display for the tray icon");
  AppRef app = services_->app.lock();
  if (!app)
    return fail("the application is gone");
  auto menu = build_menu();
  if (!menu)
    return fail(std::move(menu).error());

  std::unique_ptr<IconFile> icon_file;
  if (icon_) {
    auto written = IconFile::write(*icon_);
    if (!written)
      return fail(std::move(written).error());
    icon_file = std::move(written).value();
  }
  // The icon goes by its full path, never by a name plus an icon-theme path: given a theme
  // path, libayatana's fallback icon walks the theme's search path past its end (invalid
  // reads, and crashes when the memory after it happens to be zero).
  const std::string icon_path = icon_file ? icon_file->file().string() : std::string();
  const std::string title = display_title(app->identifier());
  GObjectPtr<AppIndicator> indicator(APP_INDICATOR(
      g_object_new(ostrel_indicator_get_type(), "id", std::string(kTrayId).c_str(), "category",
                   "ApplicationStatus", "icon-name", icon_path.c_str(), nullptr)));
  if (!indicator)
    return fail("cannot create the tray icon");
  g_signal_connect(indicator.get(), "connection-changed", G_CALLBACK(on_connection_changed),
                   &host_connected_);
  // The title is what tray hosts show on hover (the fallback icon takes it as its tooltip);
  // no label goes beside the icon.
  app_indicator_set_title(indicator.get(), title.c_str());
  if (icon_file)
    app_indicator_set_icon_full(indicator.get(), icon_path.c_str(), title.c_str());
  app_indicator_set_menu(indicator.get(), GTK_MENU(menu->get()));
  app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);

  watch_menu(GTK_MENU(menu->get()));
  icon_file_ = std::move(icon_file);
  menu_ = std::move(menu).value();
  indicator_ = std::move(indicator);
  host_connected_ = false;
  return {};
}

Status GtkTray::refresh() {
  if (!indicator_)
    return {};
  // Replacing the menu while a person has it open would close it under their pointer: the
  // rebuild waits until it closes.
  if (menu_ && gtk_widget_get_mapped(menu_.get())) {
    refresh_waiting_ = true;
    return {};
  }
  auto menu = build_menu();
  if (!menu)
    return fail(std::move(menu).error());
  watch_menu(GTK_MENU(menu->get()));
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu->get()));
  // The indicator has let go of the old menu; destroying it frees its items and submenus.
  menu_ = std::move(menu).value();
  return {};
}

void GtkTray::watch_menu(GtkMenu* menu) {
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell*, gpointer data) {
                     auto* tray = static_cast<GtkTray*>(data);
                     if (!tray->refresh_waiting_)
                       return;
                     // After GTK has finished closing the menu, not inside its signal.
                     tray->refresh_waiting_ = false;
                     g_idle_add_full(
                         G_PRIORITY_DEFAULT,
                         [](gpointer life) -> gboolean {
                           if (GtkTray* live = *static_cast<Life*>(life)->get())
                             (void)live->refresh();
                           return G_SOURCE_REMOVE;
                         },
                         new Life(tray->life_),
                         [](gpointer life) { delete static_cast<Life*>(life); });
                   }),
                   this);
}

bool GtkTray::host_present() const {
  if (!indicator_)
    return false;
  if (host_connected_)
    return true;
  auto* fallback =
      static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator_.get()), kStatusIconKey));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool embedded = fallback && gtk_status_icon_is_embedded(fallback);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return embedded;
}

GtkStatusIcon* GtkTray::fallback_icon() const {
  return indicator_ ? static_cast<GtkStatusIcon*>(
                          g_object_get_data(G_OBJECT(indicator_.get()), kStatusIconKey))
                    : nullptr;
}

void GtkTray::remove() {
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_.get(), &host_connected_);
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  }
  refresh_waiting_ = false;
  indicator_.reset();
  menu_.reset();
  icon_file_.reset();
}

}  // namespace ostrel
