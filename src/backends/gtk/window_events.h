#pragma once
// Events for pages: the window's own changes (resized, moved, focus, theme, scale, maximized
// state) and the events pages and native code emit to one another.
//
// Road: a page that listens opens one long-lived POST to "/shell/event.stream"; the bridge
// checks the caller like any other call and answers with a body that stays open, on which this
// class writes one JSON line per event for that page's window. Only frames whose origin may
// call can open a stream, so no event reaches a frame the permission table does not name. Main
// thread only.

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/gtk/handles.h"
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
  // or the reason none could be made: "The window's pages hold too many event streams (at most
  // 32)" past kMaxStreamsPerWindow, kNoDescriptors when descriptors run short.
  Result<FileDescriptor> open_stream(std::string label);

  // The streams that the pages of one window may hold at once, all frames together. A page needs
  // one; each costs two descriptors for as long as it is open.
  static constexpr std::size_t kMaxStreamsPerWindow = 32;
  // Descriptors kept free for the rest of the app (WebKit, files, the loopback server): a stream
  // that would leave fewer is refused, so that a page can never use up the process's descriptors.
  static constexpr std::size_t kDescriptorReserve = 128;
  static constexpr std::string_view kNoDescriptors =
      "The event stream could not be opened: the app is short of file descriptors";

  // Ends every stream of the window `label`: its page has gone (another was committed in its
  // place, or the window closed), and nothing else would close them before the next event.
  void close_streams(std::string_view label);

  // Writes the event to every open stream of the window `label`, or of every window when
  // `label` is empty. `payload_json` is the payload's JSON text.
  void emit(std::string_view label, std::string_view event, std::string_view payload_json);

  static constexpr std::size_t kMaxPayload = platform::kMaxEventPayload;

 private:
  struct Stream {
    std::string label;
    FileDescriptor socket;  // write end, non-blocking
    SourceId hang_up;       // ends the stream as soon as its page closes the other end
  };
  void watch_theme(GtkSettings* settings);
  void forget_stream(int socket);

  std::vector<Stream> streams_;
  GtkSettings* watched_settings_ = nullptr;
  std::string last_theme_;
};

}  // namespace vossel::gtk
