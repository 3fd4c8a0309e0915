/*
 * Sends a notification in two asynchronous steps: show asks for the session bus, on_bus makes the
 * Notify call, and on_notified takes the outcome. One heap-allocated Pending travels through the
 * callbacks as their user data, and the last callback to receive it frees it. Failure is reported
 * at most once, from whichever step failed; success is silent.
 */
#include "dbus_notifier.h"

#include <gio/gio.h>

#include <memory>

namespace kinetta::desktop {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A daemon that has not answered by then is reported as a failure.
constexpr int kCallTimeoutMs = 10000;

struct Pending {
  std::string title;
  std::string body;
  Notifier::Failure on_failure;
};

// "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name ..." reads
// better without the error's D-Bus name.
std::string readable(GError* error) {
  if (error == nullptr) return "unknown error";
  // Edits the message in place, so it must run before the text is copied out.
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return;
  }
  pending->on_failure(readable(error));
  g_error_free(error);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    pending->on_failure(readable(error));
    g_error_free(error);
    return;
  }
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // This copies both strings and uses up the two builders, which stay empty: no actions, no hints.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Kinetta", 0u, "", pending->title.c_str(),
                                       pending->body.c_str(), &actions, &hints, -1);
  // Ownership of pending passes to on_notified here, so it must not be touched afterwards. The
  // call keeps its own reference to the connection, which allows the unref below.
  g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_notified, pending.release());
  g_object_unref(bus);
}

}  // namespace

void DBusNotifier::show(const std::string& title, const std::string& body, Failure on_failure) {
  // A raw pointer, because the C callback can carry nothing else; on_bus takes ownership again.
  auto* pending = new Pending{title, body, std::move(on_failure)};
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
}

}  // namespace kinetta::desktop
