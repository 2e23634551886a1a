#include "backends/gtk/notifications.h"

#include <string>
#include <vector>

#include "backends/gtk/handles.h"

namespace vossel::gtk {
namespace {

// What a click on a notification needs once it comes: the window to bring up, found again by
// its label, since the window may have closed meanwhile.
struct ClickTarget {
  const WindowList* windows;
  std::string label;
};

void on_clicked(WebKitNotification*, gpointer data) {
  const auto* target = static_cast<const ClickTarget*>(data);
  if (auto window = target->windows->by_label(target->label)) {
    gtk_window_present(window->gtk_window());
  }
}

}  // namespace

void Notifications::serve_on(WebKitWebContext* context) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(on_initialize_permissions), this);
}

void Notifications::watch(const WebviewWindow& window) {
  WebKitWebView* webview = window.webview();
  g_signal_connect(webview, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(webview, "show-notification", G_CALLBACK(on_show), this);
}

void Notifications::on_initialize_permissions(WebKitWebContext* context, gpointer self) {
  const auto& security = static_cast<Notifications*>(self)->security_;
  std::vector<Ref<WebKitSecurityOrigin>> origins;
  Ref<GList> allowed;
  for (const std::string& origin : allowed_page_origins(security)) {
    origins.push_back(
        Ref<WebKitSecurityOrigin>::adopt(webkit_security_origin_new_for_uri(origin.c_str())));
    allowed = Ref<GList>(g_list_prepend(allowed.release(), origins.back().get()));
  }
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), nullptr);
}

gboolean Notifications::on_permission_request(WebKitWebView* webview,
                                              WebKitPermissionRequest* request, gpointer self) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  const auto* notifications = static_cast<Notifications*>(self);
  const auto window = notifications->windows_.by_webview(webview);
  // The request names no origin. The engine refuses a cross-origin frame's request itself and
  // asks only for the top document's (and for frames of its origin), so the page the webview
  // shows is the one that asks.
  const char* uri = webkit_web_view_get_uri(webview);
  const auto origin =
      Ref<WebKitSecurityOrigin>::adopt(webkit_security_origin_new_for_uri(uri ? uri : ""));
  // An opaque origin has no text; the rule refuses a document without one.
  const OwnedString text(webkit_security_origin_to_string(origin.get()));
  const auto permission =
      notification_permission(notifications->security_, window ? window->label() : std::string(),
                              text ? std::optional<std::string_view>(text.get()) : std::nullopt);
  // Every request gets its answer: a refusal also withdraws what the engine was granted at its
  // start, so a permitted page is never refused.
  if (permission == NotificationPermission::granted) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

gboolean Notifications::on_show(WebKitWebView* webview, WebKitNotification* notification,
                                gpointer self) {
  const auto* notifications = static_cast<Notifications*>(self);
  const auto window = notifications->windows_.by_webview(webview);
  // The engine's permissions belong to the web context that every window shares; a window that
  // may not call the commands shows no notification either.
  if (!window || !window_may_call(window->label())) {
    webkit_notification_close(notification);
    return TRUE;
  }
  g_signal_connect_data(
      notification, "clicked", G_CALLBACK(on_clicked),
      new ClickTarget{&notifications->windows_, window->label()},
      [](gpointer data, GClosure*) { delete static_cast<ClickTarget*>(data); }, GConnectFlags{});
  // Not handled here: the engine's own handler then shows it on the desktop.
  return FALSE;
}

}  // namespace vossel::gtk
