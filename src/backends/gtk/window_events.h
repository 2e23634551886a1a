#pragma once
// Events for pages: the window's own changes (resized, moved, focus, theme, scale, maximized
// state) and the events pages and native code emit to one another.
//
// Road: a page that listens opens one long-lived POST to "/shell/event/stream"; the bridge
// checks the caller like any other call and answers with a body that stays open, on which this
// class writes one JSON line per event for that page's window. Only frames whose origin may
// call can open a stream, so no event reaches a frame the permission table does not name. Main
// thread only.

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_descriptor.h"
#include "base/invocation.h"
#include "base/result.h"
#include "platform/page_services.h"

namespace vossel::gtk {

class WebviewWindow;

class WindowEvents {
 public:
  WindowEvents() = default;
  ~WindowEvents();
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;

  // Follows the window's changes until it is destroyed.
  void watch(WebviewWindow& window);

  // A new stream for a page of the window `label`: the read end, to become the response body,
  // or the reason none could be made.
  Result<FileDescriptor> open_stream(std::string label);

  // Writes the event to every open stream of the window `label`, or of every window when
  // `label` is empty. `payload_json` is the payload's JSON text.
  void emit(std::string_view label, std::string_view event, std::string_view payload_json);

  static constexpr std::size_t kMaxPayload = platform::kMaxEventPayload;

 private:
  struct Stream {
    std::string label;
    FileDescriptor socket;  // write end, non-blocking
  };
  void watch_theme(GtkSettings* settings);

  std::vector<Stream> streams_;
  GtkSettings* watched_settings_ = nullptr;
  std::string last_theme_;
};

}  // namespace vossel::gtk
