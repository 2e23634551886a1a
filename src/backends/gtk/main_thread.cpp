#include "backends/gtk/main_thread.h"

#include <glib.h>

#include <utility>

namespace vossel::gtk {

Result<void> GlibMainThread::run(std::function<void()> job) {
  if (is_current()) {
    job();
    return {};
  }
  // The job travels to the main loop on the heap; the loop's destroy callback frees it whether
  // or not it ran, so a job dropped at shut-down still releases what it owns.
  auto* queued = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return {};
}

}  // namespace vossel::gtk
