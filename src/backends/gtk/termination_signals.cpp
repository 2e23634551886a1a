#include "backends/gtk/termination_signals.h"

#include <glib-unix.h>

#include <csignal>

namespace vossel::gtk {

TerminationSignals::TerminationSignals(std::function<void()> end) : end_(std::move(end)) {
  const std::array<int, 3> signals{SIGTERM, SIGINT, SIGHUP};
  for (std::size_t i = 0; i < signals.size(); ++i) {
    sources_[i] = SourceId(g_unix_signal_add(signals[i], on_signal, this));
  }
}

gboolean TerminationSignals::on_signal(gpointer self) {
  // A signal that comes again before the loop has ended asks for the same, which is harmless.
  // Once the loop has ended nothing dispatches these sources, so a later signal waits while
  // the app finishes its way out.
  static_cast<TerminationSignals*>(self)->end_();
  return G_SOURCE_CONTINUE;
}

}  // namespace vossel::gtk
