#pragma once
// The running app's side of the hand-over: it listens on the abstract local socket that a
// second start of the app connects to, brings the window to the front when asked and takes the
// links the second start passes (the request is in config/hand_over.h).
//
// Connections are read without blocking on the main loop, so a connection that sends nothing,
// or sends its bytes slowly, never holds up the window. Each has a time and a size bound, and
// only a few may wait for their request at once.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "backends/gtk/handles.h"
#include "base/result.h"
#include "config/hand_over.h"

namespace vossel::gtk {

// How long a connection may take to send the whole request, from when the app takes it; a
// second start sends it at once. The app then closes the connection without an answer.
inline constexpr std::chrono::milliseconds kHandOverRequestTime{2000};
// The most the app reads of a connection: the longest request, "activate 8\n" and eight links
// of config::kMaxLinkBytes. A connection whose bytes stop fitting a request is closed at once,
// without an answer.
inline constexpr std::size_t kHandOverRequestBytes = config::kMaxHandOverRequestBytes;
// How many connections may wait for their request at once. One more closes the one that has
// waited longest, so connections left open by another program cannot keep a second start out.
inline constexpr std::size_t kHandOverWaitingConnections = 16;

class HandOverListener {
 public:
  // Listens under the abstract name until destroyed; `on_request` runs on the main thread for
  // each request of a process of the same user, with the links it passes (checked by
  // config::check_link, at most config::kMaxLinksPerStart).
  using OnRequest = std::function<void(std::vector<std::string> links)>;
  static Result<std::unique_ptr<HandOverListener>> start(const std::string& name,
                                                         OnRequest on_request);
  HandOverListener(const HandOverListener&) = delete;
  HandOverListener& operator=(const HandOverListener&) = delete;
  ~HandOverListener();

 private:
  struct Waiting;

  HandOverListener(Ref<GSocketService> service, OnRequest on_request);
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection,
                              GObject* source, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer waiting);
  static gboolean on_deadline(gpointer waiting);
  // Main thread, all three.
  void wait_for_request(Ref<GSocketConnection> connection);
  void answer(Waiting& waiting, std::vector<std::string> links);
  void close(const Waiting& waiting);

  Ref<GSocketService> service_;
  OnRequest on_request_;
  // Oldest first. Declared last, so that the connections and their sources go before the rest.
  std::list<std::unique_ptr<Waiting>> waiting_;
};

}  // namespace vossel::gtk
