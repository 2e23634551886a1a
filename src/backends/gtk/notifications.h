#pragma once
// Desktop notifications from the pages through the standard Notification API: the engine's
// permission for each document, decided by the same rule as the commands, and a click on a
// notification bringing its window to the front. The engine itself shows the notification.

#include <webkit2/webkit2.h>

#include "backends/gtk/webview_window.h"
#include "config/security.h"

namespace vossel::gtk {

class Notifications {
 public:
  // Both are borrowed and must outlive this object. Main thread only.
  Notifications(const SecurityConfig& security, const WindowList& windows)
      : security_(security), windows_(windows) {}
  Notifications(const Notifications&) = delete;
  Notifications& operator=(const Notifications&) = delete;

  // Grants the permitted page origins to every web process of `context` as it starts, so that
  // the engine answers their documents "granted" without asking.
  void serve_on(WebKitWebContext* context);
  // Answers the window's requests for permission by the rule and watches the notifications it
  // shows.
  void watch(const WebviewWindow& window);

 private:
  static void on_initialize_permissions(WebKitWebContext* context, gpointer self);
  static gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                                        gpointer self);
  static gboolean on_show(WebKitWebView* webview, WebKitNotification* notification, gpointer self);

  const SecurityConfig& security_;
  const WindowList& windows_;
};

}  // namespace vossel::gtk
