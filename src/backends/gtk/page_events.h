#pragma once
// The core's native events for the pages (a store's changes, say), carried to the main thread
// and written on every window's event streams.

#include <string>

#include "backends/gtk/window_events.h"
#include "platform/platform.h"

namespace vossel::gtk {

class PageEventsToWindows final : public platform::PageEvents {
 public:
  // `events` is borrowed and must outlive every event emitted.
  explicit PageEventsToWindows(WindowEvents& events) : events_(events) {}

  // Any thread. The event always waits its turn in the main loop, even when emitted on the main
  // thread, so that no event overtakes one emitted before it on another thread.
  void emit(std::string event, std::string payload_json) override;

 private:
  WindowEvents& events_;
};

}  // namespace vossel::gtk
