// Preloaded into a tray host by a test: every fetch of a bus that a library outside GLib makes
// with g_bus_get is answered late, 1.5 s after the bus is there. GLib binds its own calls within
// itself, so its name watches still answer at once: a library that fetches the bus while it
// watches a name then hears of the name first, as on a busy machine it may.
#include <dlfcn.h>
#include <gio/gio.h>

namespace {

constexpr guint kHeldBackMs = 1500;

struct Fetch {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

gboolean answer(gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  fetch->callback(fetch->source, fetch->result, fetch->data);
  g_object_unref(fetch->result);
  delete fetch;
  return G_SOURCE_REMOVE;
}

void arrived(GObject* source, GAsyncResult* result, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  fetch->source = source;
  fetch->result = G_ASYNC_RESULT(g_object_ref(result));
  g_timeout_add(kHeldBackMs, answer, fetch);
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  using Fetcher = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<Fetcher>(dlsym(RTLD_NEXT, "g_bus_get"));
  if (callback == nullptr) return real(type, cancellable, callback, data);
  real(type, cancellable, &arrived, new Fetch{callback, data});
}
