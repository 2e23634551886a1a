#include "backends/gtk/page_events.h"

#include <glib.h>

#include <utility>

namespace vossel::gtk {
namespace {

struct QueuedEvent {
  WindowEvents* events;
  std::string event;
  std::string payload_json;
};

}  // namespace

void PageEventsToWindows::emit(std::string event, std::string payload_json) {
  auto* queued = new QueuedEvent{&events_, std::move(event), std::move(payload_json)};
  // The main loop owns the event from here; its destroy callback frees it whether or not it
  // was written.
  Ref<GSource> source = Ref<GSource>::adopt(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        const auto* due = static_cast<QueuedEvent*>(data);
        due->events->emit("", due->event, due->payload_json);
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<QueuedEvent*>(data); });
  g_source_attach(source.get(), nullptr);
}

}  // namespace vossel::gtk
