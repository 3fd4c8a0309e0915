#include "gtk_tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <array>

#include "desktop/page_assets.h"
#include "desktop/tray_text.h"

namespace kinetta::desktop {
namespace {

constexpr int kIconSize = 32;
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

  AppIndicator* indicator =
      app_indicator_new_with_path(kTrayIdentifier, kTrayIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                  icon_folder.c_str());
  if (indicator == nullptr) return fail("Could not create the tray icon");
  tray->indicator_ = G_OBJECT(indicator);
  app_indicator_set_title(indicator, std::string(kTooltipAtStart).c_str());
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return std::unique_ptr<TrayIcon>(std::move(tray));
}

GtkTray::~GtkTray() {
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
  app_indicator_set_title(APP_INDICATOR(indicator_), texts.tooltip.c_str());
}

}  // namespace kinetta::desktop
