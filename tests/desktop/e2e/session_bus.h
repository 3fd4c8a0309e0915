// The session bus as the end-to-end tests see it. The test process plays
// the desktop's parts: a StatusNotifierWatcher that records tray icons (so a
// test can read an icon's menu over dbusmenu and click its items) and,
// when asked, a notification daemon that records notifications. It also
// calls the app's GApplication actions the way desktops do.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace kinetta::e2e {

struct TrayItem {
  std::string service;  // the registering connection's bus name
  std::string path;     // the item's object path
};

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool separator = false;
};

struct Notification {
  std::string appName;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  int hintCount = 0;
};

class SessionBus {
 public:
  // Connects to $DBUS_SESSION_BUS_ADDRESS and takes the watcher's name.
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // False when there is no usable bus or the watcher's name is taken.
  bool ready() const { return ready_; }

  // --- tray icons ---
  std::vector<TrayItem> registered_items();
  // The newest registered item whose connection is still on the bus.
  std::optional<TrayItem> live_item();
  Result<std::vector<MenuEntry>> menu_of(const TrayItem& item);
  // A string property of the item (Title, Id, IconName, IconThemePath, ...).
  Result<std::string> item_property(const TrayItem& item, const char* name);
  // What a tray host does when the user picks a menu entry.
  Status click(const TrayItem& item, int entry_id);

  // --- the app on the bus ---
  bool name_has_owner(const std::string& name);
  // org.gtk.Actions.Activate on the app's object.
  Status activate_app_action(const std::string& action);

  // --- notifications ---
  // The test process owns org.freedesktop.Notifications from the start (so
  // the bus never starts a real daemon). Notify is recorded and answered, or
  // refused with `failure` as the error's message while one is set.
  void fail_notifications(std::optional<std::string> failure);
  std::vector<Notification> notifications();

 private:
  void run();
  void on_method_call(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                      const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* on_get_property(const char* interface, const char* property);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  bool ready_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  std::vector<TrayItem> items_;
  std::vector<Notification> notifications_;
  std::optional<std::string> notification_failure_;
};

}  // namespace kinetta::e2e
