#pragma once
// The running app's side of the hand-over: it listens on the abstract local socket that a
// second start of the app connects to, and brings the window to the front when asked.

#include <gio/gio.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "backends/gtk/handles.h"

namespace vossel::gtk {

class HandOverListener {
 public:
  // Listens under the abstract name until destroyed; `on_request` runs on the main thread for
  // each request of a process of the same user.
  static Result<std::unique_ptr<HandOverListener>> start(const std::string& name,
                                                         std::function<void()> on_request);
  HandOverListener(const HandOverListener&) = delete;
  HandOverListener& operator=(const HandOverListener&) = delete;
  ~HandOverListener();

 private:
  HandOverListener(Ref<GSocketService> service, std::function<void()> on_request)
      : service_(std::move(service)), on_request_(std::move(on_request)) {}
  static gboolean on_incoming(GSocketService* service, GSocketConnection* connection,
                              GObject* source, gpointer self);

  Ref<GSocketService> service_;
  std::function<void()> on_request_;
};

}  // namespace vossel::gtk
