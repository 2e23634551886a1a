/*
 * Sends each link straight to the windows now listening, or queues it until one does. The set of
 * listening labels decides which: the queue grows only while that set is empty, and the first
 * label to join drains it. Watched windows leave the set when they commit another page or are
 * destroyed.
 */
#include "backends/gtk/opened_links.h"

#include "base/json_writer.h"
#include "registry/handlers/app.h"

namespace vossel::gtk {

void OpenedLinks::arrived(std::vector<std::string> links) {
  for (std::string& link : links) {
    if (!listening_.empty()) {
      for (const std::string& label : listening_) deliver(label, link);
      continue;
    }
    // Making room before the push keeps the queue at 32 links: a 33rd drops the first.
    if (held_.size() == kMaxHeldLinks) held_.pop_front();
    held_.push_back(std::move(link));
  }
}

void OpenedLinks::listening(const std::string& label) {
  listening_.insert(label);
  // Every link goes to the first window that listens, and only to it.
  for (const std::string& link : held_) deliver(label, link);
  held_.clear();
}

void OpenedLinks::deliver(const std::string& label, const std::string& url) {
  std::string payload;
  JsonWriter writer(payload);
  writer.begin_object();
  writer.key("url").string(url);
  writer.end_object();
  events_.emit(label, std::string(handlers::kAppEventPrefix) + std::string(handlers::kOpenUrlEvent),
               payload);
}

void OpenedLinks::watch(WebviewWindow& window) {
  struct Watched {
    OpenedLinks* links;
    std::string label;
  };
  // The handlers' data goes with the last of them, when the window and its webview are gone.
  auto* watched = new Watched{this, window.label()};
  // Watch a window only once: setting this key again frees the record that the earlier handlers
  // still use.
  g_object_set_data_full(G_OBJECT(window.gtk_window()), "vossel-opened-links", watched,
                         [](gpointer data) { delete static_cast<Watched*>(data); });
  g_signal_connect(window.webview(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent load, gpointer data) {
                     auto* self = static_cast<Watched*>(data);
                     if (load == WEBKIT_LOAD_COMMITTED) self->links->forget(self->label);
                   }),
                   watched);
  // A label left behind would keep the set non-empty, so later links would go to it instead of
  // being held.
  g_signal_connect(window.gtk_window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Watched*>(data);
                     self->links->forget(self->label);
                   }),
                   watched);
}

}  // namespace vossel::gtk
