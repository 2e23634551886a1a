#pragma once
// The signals by which a session or a user ends a program (logout, shutdown, `kill`, Control-C in
// a terminal, a closed terminal) end the app the way a closed window does: the main loop quits,
// and what the app does on its way out (writing the store's pending automatic saves) still runs.

#include <array>
#include <functional>

#include "backends/gtk/handles.h"

namespace vossel::gtk {

class TerminationSignals {
 public:
  // From construction until destruction, SIGTERM, SIGINT and SIGHUP run `end` on the main
  // loop instead of ending the process where it stands.
  explicit TerminationSignals(std::function<void()> end);
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  static gboolean on_signal(gpointer self);

  std::function<void()> end_;
  std::array<SourceId, 3> sources_;
};

}  // namespace vossel::gtk
