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

}  // namespace

// The icon as a PNG in a private folder that the indicator (and a tray host in another
// process) can read by name; removed with the tray.
class GtkTray::IconFile {
 public:
  static Expected<std::unique_ptr<IconFile>, std::string> write(const RgbaImage& image) {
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
    const std::string path = (dir / (std::string(kIconName) + ".png")).string();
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

 private:
  explicit IconFile(std::filesystem::path dir) : dir_(std::move(dir)) {}
  std::filesystem::path dir_;
};

GtkTray::GtkTray(TrayServices services, std::optional<RgbaImage> icon)
    : services_(std::make_shared<const TrayServices>(std::move(services))),
      icon_(std::move(icon)) {}

GtkTray::~GtkTray() {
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
  const std::string theme_path = icon_file ? icon_file->dir().string() : std::string();
  GObjectPtr<AppIndicator> indicator(app_indicator_new_with_path(
      std::string(kTrayId).c_str(), icon_file ? kIconName : "",
      APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_file ? theme_path.c_str() : nullptr));
  if (!indicator)
    return fail("cannot create the tray icon");
  // The title is what tray hosts show on hover; no label goes beside the icon.
  app_indicator_set_title(indicator.get(), display_title(app->identifier()).c_str());
  app_indicator_set_menu(indicator.get(), GTK_MENU(menu->get()));
  app_indicator_set_status(indicator.get(), APP_INDICATOR_STATUS_ACTIVE);

  icon_file_ = std::move(icon_file);
  menu_ = std::move(menu).value();
  indicator_ = std::move(indicator);
  return {};
}

Status GtkTray::refresh() {
  if (!indicator_)
    return {};
  auto menu = build_menu();
  if (!menu)
    return fail(std::move(menu).error());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu->get()));
  // The indicator has let go of the old menu; destroying it frees its items and submenus.
  menu_ = std::move(menu).value();
  return {};
}

void GtkTray::remove() {
  if (indicator_)
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
  menu_.reset();
  icon_file_.reset();
}

}  // namespace ostrel
