#include "gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "desktop/page_assets.h"
#include "desktop/tray_text.h"

namespace kinetta::desktop {
namespace {

constexpr int kIconSize = 32;
// The name a tray host's watcher owns on the session bus.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// How long an indicator may take to connect to a watcher that is there: two
// round trips on the session bus, seconds even on a busy machine.
constexpr gint64 kRegistrationPatienceUs = 10 * G_USEC_PER_SEC;
// The window's icon, the largest the program shows.
constexpr int kLargestIconShown = 128;

struct MenuEntry {
  const char* action;  // the GApplication action, null for the status line
  std::string_view label;
};

GdkPixbuf* decode_png(std::span<const unsigned char> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return nullptr;
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    image = gdk_pixbuf_loader_get_pixbuf(loader);
    if (image != nullptr) g_object_ref(image);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return image;
}

// A green disc with a light ring: recognisable at tray size.
GdkPixbuf* drawn_mark() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  cairo_arc(cr, kIconSize / 2.0, kIconSize / 2.0, kIconSize / 2.0 - 1, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 0.23, 0.43, 0.27);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 2);
  cairo_set_source_rgb(cr, 0.91, 0.94, 0.87);
  cairo_stroke(cr);
  cairo_destroy(cr);
  GdkPixbuf* image = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconSize, kIconSize);
  cairo_surface_destroy(surface);
  return image;
}

// The page's icon with an alpha channel, at its own size; null when the page
// has none.
GdkPixbuf* decode_app_icon() {
  auto icon = find_page_asset("/kinetta-icon.png");
  GdkPixbuf* decoded = icon ? decode_png(icon->bytes) : nullptr;
  if (decoded == nullptr) return nullptr;
  GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(decoded);
  return with_alpha;
}

}  // namespace

GdkPixbuf* app_icon_image(int size) {
  // Decoded once and kept only at the window's size: the page's icon is
  // 1024 × 1024, 4 MB decoded, and nothing here shows it larger.
  static GdkPixbuf* const kept = [] {
    GdkPixbuf* full = decode_app_icon();
    if (full == nullptr) return full;
    GdkPixbuf* smaller = gdk_pixbuf_scale_simple(full, kLargestIconShown, kLargestIconShown, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return smaller;
  }();
  if (kept == nullptr) return size == kIconSize ? drawn_mark() : nullptr;
  if (size <= kLargestIconShown) return gdk_pixbuf_scale_simple(kept, size, size, GDK_INTERP_BILINEAR);
  GdkPixbuf* full = decode_app_icon();
  if (full == nullptr) return nullptr;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return scaled;
}

GdkPixbuf* tray_icon_image() { return app_icon_image(kIconSize); }

Result<std::unique_ptr<TrayIcon>> GtkTray::build(GActionGroup* actions, const Path& icon_folder) {
  // The indicator names its icon; hosts (and the XEmbed fallback) look the
  // name up in this folder.
  GdkPixbuf* image = tray_icon_image();
  if (image == nullptr) return fail("Could not draw the tray icon");
  const Path icon_path = icon_folder / (std::string(kTrayIconName) + ".png");
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(image, icon_path.c_str(), "png", &error, nullptr);
  g_object_unref(image);
  if (!saved) {
    std::string message = "Could not write the tray icon " + icon_path.string() + ": " + error->message;
    g_error_free(error);
    return fail(std::move(message));
  }

  std::unique_ptr<GtkTray> tray(new GtkTray());
  tray->menu_ = gtk_menu_new();
  g_object_ref_sink(tray->menu_);
  const std::array<MenuEntry, 6> entries = {{
      {nullptr, kStatusLabelAtStart},
      {"pushups", "Do a set"},
      {"posture", kPostureLabelAtStart},
      {"settings", "Settings"},
      {"lock", "Lock now"},
      {"quit", "Quit"},
  }};
  for (const MenuEntry& entry : entries) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    if (entry.action == nullptr) {
      // An information line: shown greyed, does nothing when clicked.
      gtk_widget_set_sensitive(item, FALSE);
      tray->status_item_ = item;
    } else {
      g_object_set_data_full(G_OBJECT(item), "kinetta-action", g_strdup(entry.action), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer group) {
                         const char* action = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "kinetta-action"));
                         g_action_group_activate_action(G_ACTION_GROUP(group), action, nullptr);
                       }),
                       actions);
    }
    if (entry.action != nullptr && std::string_view(entry.action) == "posture") tray->posture_item_ = item;
    gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
    if (entry.action == nullptr) gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), gtk_separator_menu_item_new());
  }
  gtk_widget_show_all(tray->menu_);

  tray->icon_folder_ = icon_folder;
  tray->title_ = std::string(kTooltipAtStart);
  if (!tray->make_indicator()) return fail("Could not create the tray icon");
  // Whether a tray host is there decides whether an unconnected indicator
  // is a fault (see keep_registered); without a session bus none is.
  tray->watch_id_ = g_bus_watch_name(
      G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) {
        static_cast<GtkTray*>(self)->watcher_seen_at_ = g_get_monotonic_time();
      },
      +[](GDBusConnection*, const char*, gpointer self) { static_cast<GtkTray*>(self)->watcher_seen_at_ = 0; },
      tray.get(), nullptr);
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

bool GtkTray::make_indicator() {
  AppIndicator* indicator =
      app_indicator_new_with_path(kTrayIdentifier, kTrayIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  icon_folder_.c_str());
  if (indicator == nullptr) return false;
  indicator_ = G_OBJECT(indicator);
  indicator_made_at_ = g_get_monotonic_time();
  app_indicator_set_title(indicator, title_.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu_));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return true;
}

void GtkTray::drop_indicator() {
  if (indicator_ == nullptr) return;
  app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
  // Disposed at once, whoever still holds it: its object paths on the bus
  // must be free for the next indicator, which uses the same ones.
  g_object_run_dispose(indicator_);
  g_object_unref(indicator_);
  indicator_ = nullptr;
}

// The indicator library starts two things at once when it makes an
// indicator: getting the session bus, and watching for the tray host's
// watcher. When the watcher is seen first (a busy machine can order them
// so), the library makes its proxy to the watcher with the bus it does not
// have yet; that fails ("g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION
// (connection)' failed") and nothing tries again, so the icon never shows.
// An indicator not connected some seconds after both it and a watcher were
// there is made again, which orders the two afresh.
void GtkTray::keep_registered() {
  if (watcher_seen_at_ == 0 || indicator_ == nullptr) return;
  gboolean connected = FALSE;
  g_object_get(indicator_, "connected", &connected, nullptr);
  if (connected) return;
  const gint64 since = std::max(indicator_made_at_, watcher_seen_at_);
  if (g_get_monotonic_time() - since < kRegistrationPatienceUs) return;
  std::fprintf(stderr, "The tray icon did not connect to the tray; it is made again.\n");
  drop_indicator();
  if (!make_indicator()) std::fprintf(stderr, "Could not create the tray icon\n");
}

GtkTray::~GtkTray() {
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (indicator_ != nullptr) {
    app_indicator_set_status(APP_INDICATOR(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void GtkTray::show_texts(const TrayTexts& texts) {
  gtk_menu_item_set_label(GTK_MENU_ITEM(posture_item_), texts.posture.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(status_item_), texts.status.c_str());
  // The indicator's title is what StatusNotifier hosts show as its tooltip.
  title_ = texts.tooltip;
  if (indicator_ != nullptr) app_indicator_set_title(APP_INDICATOR(indicator_), title_.c_str());
  keep_registered();
}

}  // namespace kinetta::desktop
