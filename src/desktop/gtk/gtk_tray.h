// The tray icon and its menu (Ayatana AppIndicator: a StatusNotifierItem,
// or an XEmbed icon where no watcher runs). Every menu item but the status
// line activates the GApplication action of the same name, so the menu and
// the desktop's own action calls over D-Bus do exactly the same thing.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/file_system.h"
#include "core/result.h"
#include "desktop/shell.h"

namespace kinetta::desktop {

inline constexpr const char* kTrayIdentifier = "gate";
inline constexpr const char* kTrayIconName = "kinetta-tray";

class GtkTray final : public TrayIcon {
 public:
  // Writes the 32 × 32 icon into `icon_folder` (a private runtime folder) and
  // builds the menu and the indicator. `actions` receives the activations.
  static Result<std::unique_ptr<TrayIcon>> build(GActionGroup* actions, const Path& icon_folder);
  // Takes the icon away (a process that ends leaves none behind).
  ~GtkTray() override;

  // Also makes the indicator again when it has not connected to a tray host
  // that is there (see keep_registered).
  void show_texts(const TrayTexts& texts) override;

 private:
  GtkTray() = default;
  bool make_indicator();
  void drop_indicator();
  void keep_registered();

  Path icon_folder_;
  std::string title_;
  gint64 indicator_made_at_ = 0;  // monotonic microseconds
  gint64 watcher_seen_at_ = 0;    // 0 while no tray host's watcher is on the bus
  guint watch_id_ = 0;
  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkWidget* status_item_ = nullptr;
  GtkWidget* posture_item_ = nullptr;
};

// The tray image: the app icon from the embedded page scaled to 32 × 32, or a
// plain drawn mark when the page has none. The caller owns the result.
GdkPixbuf* tray_icon_image();

// The app icon from the embedded page at `size` × `size`; null when the page
// has none. The caller owns the result.
GdkPixbuf* app_icon_image(int size);

}  // namespace kinetta::desktop
