/*
 * Runs a job on the main thread, directly when the caller is already there, else through GLib's
 * default main context.
 */
#include "backends/gtk/main_thread.h"

#include <glib.h>

#include <utility>

namespace vossel::gtk {

void invoke_on(GMainContext* context, std::function<void()> job) {
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<void> GlibMainThread::run(std::function<void()> job) {
  if (is_current()) {
    job();
    return {};
  }
  // Success here means only that the job was handed over, not that it has run.
  invoke_on(nullptr, std::move(job));
  return {};
}

}  // namespace vossel::gtk
