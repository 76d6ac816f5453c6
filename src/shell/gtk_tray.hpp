#pragma once
// The tray icon "main-tray" with its menu, drawn with libayatana-appindicator and GtkMenu.
// The shell owns one GtkTray and calls it on the GTK main thread only; a task that needs a
// rebuild posts `refresh` to the main thread and waits for its result.

#include <libayatana-appindicator/app-indicator.h>

#include <memory>
#include <optional>

#include "core/expected.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/tray_icon.hpp"
#include "shell/tray_menu.hpp"
#include "shell/tray_services.hpp"

namespace ostrel {

class GtkTray {
 public:
  // `icon` is the application's default window icon; without one the tray icon has no
  // image. Menu clicks go to `handle_tray_menu_event` with these services.
  GtkTray(TrayServices services, std::optional<TrayIconImage> icon);
  ~GtkTray();
  GtkTray(const GtkTray&) = delete;
  GtkTray& operator=(const GtkTray&) = delete;

  // Makes the icon with a freshly built menu. Fails (and makes nothing) without a display or
  // when the icon cannot be made. With an icon already there, only rebuilds its menu.
  Status create();
  // Builds the whole menu again and puts it on the icon; with no icon, does nothing. On
  // failure the icon keeps its previous menu.
  Status refresh();
  // Takes the icon away (running in background switched off); nothing when there is none.
  void remove();
  bool exists() const { return indicator_ != nullptr; }
  // Whether a tray host shows the icon: a StatusNotifier host took it, or its fallback icon
  // is embedded in a system tray. Settles shortly after `create`.
  bool host_present() const;

  // The live objects, for inspection; null while there is no icon.
  AppIndicator* indicator() const { return indicator_.get(); }
  GtkMenu* menu() const;
  // The GtkStatusIcon the indicator falls back to without a StatusNotifier host, if any.
  GtkStatusIcon* fallback_icon() const;

 private:
  class IconFile;

  // Outlives the tray for jobs queued on the main loop: holds null once the tray is gone.
  using Life = std::shared_ptr<GtkTray*>;

  Expected<OwnedWidget, std::string> build_menu() const;
  // A refresh asked for while the menu was open runs when it closes.
  void watch_menu(GtkMenu* menu);

  std::shared_ptr<const TrayServices> services_;
  std::optional<TrayIconImage> icon_;
  std::unique_ptr<IconFile> icon_file_;
  // Declared before the indicator so it is destroyed after the indicator lets go of it.
  OwnedWidget menu_;
  GObjectPtr<AppIndicator> indicator_;
  bool host_connected_ = false;
  bool refresh_waiting_ = false;
  Life life_ = std::make_shared<GtkTray*>(this);
};

}  // namespace ostrel
