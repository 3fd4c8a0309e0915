/*
 * Plays the desktop's side of the session bus from a dedicated thread and lets tests call out over
 * the same connection. The constructor starts that thread and blocks until run() has connected,
 * exported the two objects and asked for their names. From then on the thread's GLib loop
 * dispatches incoming calls, which append to the item and notification lists, while test threads
 * read copies; mutex_ guards that shared state. Outgoing calls block the calling thread and turn a
 * missing reply into a failed result or false. The connection pointer stays null when connecting
 * fails, so ready() should be checked before anything that talks to the bus.
 */
#include "session_bus.h"

#include <functional>

namespace kinetta::e2e {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "velmar.tovari.kinetta";
constexpr const char* kAppPath = "/velmar/tovari/kinetta";
// In milliseconds, so each blocking call gives up after ten seconds.
constexpr int kCallTimeoutMs = 10000;

// The order of the two interfaces matters: run() exports interfaces[0] at the watcher's path and
// interfaces[1] at the notifications path. GDBus checks incoming calls against these signatures
// before dispatching them, which is why the handlers unpack arguments without testing their types.
// A changed signature here needs the matching format string changed in on_method_call.
constexpr const char* kInterfaces = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// Takes ownership of the error and frees it, so callers must not use it afterwards. The message is
// copied first because it lives inside the error.
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// Succeeds only if this connection becomes the owner at once. With the do-not-queue flag, a name
// held by someone else gives reply code 3 instead of a place in the queue, and so false. A failed
// or timed-out call is also false.
bool request_name(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, nullptr);
  if (reply == nullptr) return false;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  return result == 1;  // primary owner
}

// Flattens a dbusmenu layout node and its descendants into `out`, parents before children. A root
// 0 with children 1 and 2, where 2 holds 3, yields 1, 2, 3; the nesting itself is not kept.
void collect_entries(GVariant* node, std::vector<MenuEntry>& out) {
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  // The @ formats hand back new references, released at the end of the function. Strings looked up
  // with &s below are borrowed from `properties`, so they are copied into the entry before that
  // release.
  g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
  MenuEntry entry;
  entry.id = id;
  const char* text = nullptr;
  if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
  // GVariant writes a gboolean, which is int-sized, so the lookup needs this local and not the
  // address of the bool field. An absent property leaves it unused and the entry keeps its default
  // of enabled.
  gboolean enabled = TRUE;
  if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
  const char* type = nullptr;
  if (g_variant_lookup(properties, "type", "&s", &type)) entry.separator = std::string(type) == "separator";
  // Id 0 is the menu's invisible root: it is left out of the list, but its children are still
  // walked.
  if (id != 0) out.push_back(entry);
  const gsize count = g_variant_n_children(children);
  for (gsize i = 0; i < count; ++i) {
    // Children arrive as an array of variants, so each one must be unboxed before it has the node
    // shape the recursion expects.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    collect_entries(child, out);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(properties);
  g_variant_unref(children);
}

}  // namespace

SessionBus::SessionBus() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // Started in the body, not the initialiser list, so the mutex, condition variable and flags that
  // run() touches already exist, as do the context and loop.
  thread_ = std::thread([this] { run(); });
  std::unique_lock lock(mutex_);
  // The predicate covers a notification sent before this wait begins. Once it returns, the
  // connection and ready_ have their final values from startup, whether it worked or not.
  changed_.wait(lock, [this] { return started_; });
}

// The thread is joined before the connection, loop and context are released, since run() uses all
// three until its loop ends.
SessionBus::~SessionBus() {
  g_main_loop_quit(loop_);
  thread_.join();
  if (bus_ != nullptr) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void SessionBus::run() {
  // GDBus delivers calls for an exported object to the context that is thread-default at
  // registration. This must therefore precede the registrations, or the handlers would not run on
  // this thread's loop.
  g_main_context_push_thread_default(context_);
  bool ok = false;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (address != nullptr) {
    // Opens a private connection, not the process-wide shared one, so the destructor can close it
    // without affecting other users of the bus. The message-bus flag makes GDBus perform the Hello
    // handshake that gives the connection its unique name.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  if (bus_ != nullptr) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    // GDBus takes plain function pointers, so these lambdas capture nothing and get the SessionBus
    // back through the user-data pointer passed at registration. The setter is null because the
    // exported properties are read-only.
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection* connection, const char* sender, const char* path, const char* interface,
            const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<SessionBus*>(self)->on_method_call(connection, sender, path, interface, method, parameters,
                                                         invocation);
        },
        +[](GDBusConnection*, const char*, const char*, const char* interface, const char* property, GError**,
            gpointer self) { return static_cast<SessionBus*>(self)->on_get_property(interface, property); },
        nullptr,
        {}};
    // Objects are exported before the names are requested, so a client that sees a name appear
    // finds its object already there. The chain stops at the first failure, leaving `ok` false.
    ok = g_dbus_connection_register_object(bus_, kWatcherPath, node->interfaces[0], &vtable, this, nullptr,
                                           nullptr) != 0 &&
         g_dbus_connection_register_object(bus_, kNotificationsPath, node->interfaces[1], &vtable, this, nullptr,
                                           nullptr) != 0;
    g_dbus_node_info_unref(node);
    ok = ok && request_name(bus_, kWatcherName) && request_name(bus_, kNotificationsName);
  }
  {
    std::lock_guard lock(mutex_);
    ready_ = ok;
    started_ = true;
  }
  changed_.notify_all();
  // Handlers are dispatched from here until the destructor quits the loop. It runs even when setup
  // failed, so the destructor follows one path in both cases.
  g_main_loop_run(loop_);
  g_main_context_pop_thread_default(context_);
}

// Runs on the loop thread for both exported objects. Each path must answer the invocation exactly
// once, since answering consumes it and an unanswered caller waits until its timeout.
void SessionBus::on_method_call(GDBusConnection* connection, const char* sender, const char*, const char* interface,
                                const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  const std::string called = method;
  if (std::string(interface) == "org.freedesktop.Notifications") {
    if (called == "Notify") {
      // Copied out so the lock is not held while answering. A refused notification is not
      // recorded.
      std::optional<std::string> failure;
      {
        std::lock_guard lock(mutex_);
        failure = notification_failure_;
      }
      if (failure) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", failure->c_str());
        return;
      }
      Notification notification;
      const char* app = nullptr;
      const char* summary = nullptr;
      const char* body = nullptr;
      guint32 replaces = 0;
      const char* icon = nullptr;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      gint32 timeout = 0;
      // Every argument needs a slot in the format, though the replaced id, icon and timeout are
      // then dropped. The strings are borrowed from `parameters`; the actions and hints are new
      // references, released below.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                    &timeout);
      notification.appName = app;
      notification.summary = summary;
      notification.body = body;
      const gsize count = g_variant_n_children(actions);
      for (gsize i = 0; i < count; ++i) {
        const char* action = nullptr;
        g_variant_get_child(actions, i, "&s", &action);
        notification.actions.push_back(action);
      }
      notification.hintCount = static_cast<int>(g_variant_n_children(hints));
      g_variant_unref(actions);
      g_variant_unref(hints);
      guint32 id = 0;
      {
        std::lock_guard lock(mutex_);
        notifications_.push_back(notification);
        // The id is the list's size after the append, so the first notification gets 1 and the
        // second 2, and 0 is not handed out. A call that names an id to replace is appended as a
        // new record too.
        id = static_cast<guint32>(notifications_.size());
      }
      changed_.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (called == "GetCapabilities") {
      const char* capabilities[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else if (called == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "e2e", "kinetta", "1", "1.2"));
    } else {
      // CloseNotification ends up here: it gets an empty reply and the recorded notification
      // stays.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    return;
  }
  if (called == "RegisterStatusNotifierItem") {
    const char* argument = nullptr;
    g_variant_get(parameters, "(&s)", &argument);
    // An object path means "this connection, at that path"; a bus name means
    // the item's default path on that name.
    TrayItem item;
    // For example, ":1.7" registering "/Item" is stored as {":1.7", "/Item"}, while
    // "org.example.App" becomes {"org.example.App", "/StatusNotifierItem"}.
    if (argument[0] == '/') {
      item = {sender, argument};
    } else {
      item = {argument, "/StatusNotifierItem"};
    }
    {
      std::lock_guard lock(mutex_);
      // Items are only appended, even when registered twice or after their owner has left;
      // live_item() sorts out which are still present.
      items_.push_back(item);
    }
    changed_.notify_all();
    // No destination means a broadcast. The text is name and path joined, such as ":1.7/Item", the
    // same form on_get_property() lists.
    g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", (item.service + item.path).c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* SessionBus::on_get_property(const char*, const char* property) {
  const std::string name = property;
  // True without waiting for RegisterStatusNotifierHost, which on_method_call answers but does not
  // record.
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // Reached for RegisteredStatusNotifierItems, the one other declared property. The builder is
  // given its type up front so that an empty list still forms a valid array.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  std::lock_guard lock(mutex_);
  for (const TrayItem& item : items_) g_variant_builder_add(&builder, "s", (item.service + item.path).c_str());
  return g_variant_builder_end(&builder);
}

std::vector<TrayItem> SessionBus::registered_items() {
  std::lock_guard lock(mutex_);
  return items_;
}

// A failed call counts as no owner, so false does not prove that the name is free.
bool SessionBus::name_has_owner(const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::optional<TrayItem> SessionBus::live_item() {
  // Works on a copy because each ownership check is a blocking round trip; holding the mutex
  // across it would stall the loop thread's handlers. With A, B, C registered and C gone, the
  // result is B.
  const std::vector<TrayItem> items = registered_items();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (name_has_owner(it->service)) return *it;
  }
  return std::nullopt;
}

// Only strings and object paths are converted. A property of another type gives an empty string as
// a success, not an error.
Result<std::string> SessionBus::item_property(const TrayItem& item, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(error_text(error));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text;
  // The object-path case is what lets menu_of() and click() read "Menu" through this method.
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
    text = g_variant_get_string(value, nullptr);
  }
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

Result<std::vector<MenuEntry>> SessionBus::menu_of(const TrayItem& item) {
  auto menu_path = item_property(item, "Menu");
  if (!menu_path) return std::move(menu_path).take_error();
  GError* error = nullptr;
  const char* all_properties[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.service.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, all_properties), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(error_text(error));
  GVariant* layout = g_variant_get_child_value(reply, 1);
  std::vector<MenuEntry> entries;
  collect_entries(layout, entries);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

// Looks up the menu path afresh, so it needs only an id as listed by menu_of(). Success means the
// event call was answered, not that the action behind the entry has finished.
Status SessionBus::click(const TrayItem& item, int entry_id) {
  auto menu_path = item_property(item, "Menu");
  if (!menu_path) return std::move(menu_path).take_error();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, item.service.c_str(), menu_path->c_str(), "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(error_text(error));
  g_variant_unref(reply);
  return Status::success();
}

Status SessionBus::activate_app_action(const std::string& action) {
  GError* error = nullptr;
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
  GVariant* reply = g_dbus_connection_call_sync(bus_, kAppName, kAppPath, "org.gtk.Actions", "Activate",
                                                g_variant_new("(sava{sv})", action.c_str(), &parameters, &platform),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) return fail(error_text(error));
  g_variant_unref(reply);
  return Status::success();
}

// Applies to Notify calls handled from now on, until nullopt clears it; earlier records are kept.
void SessionBus::fail_notifications(std::optional<std::string> failure) {
  std::lock_guard lock(mutex_);
  notification_failure_ = std::move(failure);
}

// Returns a copy in arrival order, so the entry at index i was answered with id i + 1.
std::vector<Notification> SessionBus::notifications() {
  std::lock_guard lock(mutex_);
  return notifications_;
}

}  // namespace kinetta::e2e
