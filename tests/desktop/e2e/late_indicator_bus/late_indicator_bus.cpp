// Preloaded into the program by one end-to-end test: the first session bus
// the tray indicator library asks for arrives two seconds late, so that the
// library sees the tray host's watcher before it has the bus, the ordering a
// busy machine produces now and then. Every other caller is served as usual.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstring>

namespace {

struct Held {
  GAsyncReadyCallback callback = nullptr;
  gpointer data = nullptr;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

gboolean deliver(gpointer pointer) {
  auto* held = static_cast<Held*>(pointer);
  held->callback(held->source, held->result, held->data);
  g_object_unref(held->result);
  delete held;
  return G_SOURCE_REMOVE;
}

void hold(GObject* source, GAsyncResult* result, gpointer pointer) {
  auto* held = static_cast<Held*>(pointer);
  held->source = source;
  held->result = G_ASYNC_RESULT(g_object_ref(result));
  g_timeout_add(2000, deliver, held);
}

bool from_indicator_library(GAsyncReadyCallback callback) {
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(callback), &info) != 0 && info.dli_fname != nullptr &&
         std::strstr(info.dli_fname, "appindicator") != nullptr;
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  static bool delayed = false;
  if (!delayed && from_indicator_library(callback)) {
    delayed = true;
    real(type, cancellable, hold, new Held{callback, data});
    return;
  }
  real(type, cancellable, callback, data);
}
