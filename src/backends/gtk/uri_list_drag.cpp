#include "backends/gtk/uri_list_drag.h"

#include <gtk/gtk.h>

#include <functional>
#include <span>
#include <string>

#include "backends/gtk/handles.h"
#include "backends/gtk/webview_window.h"

namespace vossel::gtk {

namespace {

// One drag under way. GTK allows one pointer drag at a time, so one record is enough; it ends
// with the drag.
struct DragState {
  Ref<GtkWidget> source;
  GdkDragContext* context = nullptr;
  std::string uri;
  std::function<void(const platform::DragEnd&)> on_end;
  gulong data_handler = 0;
  gulong end_handler = 0;
  gulong failed_handler = 0;
  bool dropped = true;
};

DragState* current_drag = nullptr;

void finish_drag(DragState* state) {
  g_signal_handler_disconnect(state->source.get(), state->data_handler);
  g_signal_handler_disconnect(state->source.get(), state->end_handler);
  g_signal_handler_disconnect(state->source.get(), state->failed_handler);
  if (current_drag == state) current_drag = nullptr;
  delete state;
}

void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint,
                      guint, gpointer user_data) {
  auto* state = static_cast<DragState*>(user_data);
  if (context != state->context) return;  // one of the page's own drags
  gchar* uris[] = {state->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
  // The webview would otherwise answer with its own idea of the dragged content.
  g_signal_stop_emission_by_name(widget, "drag-data-get");
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer user_data) {
  auto* state = static_cast<DragState*>(user_data);
  if (context == state->context) state->dropped = false;
  return FALSE;  // FALSE keeps GTK's slide-back animation
}

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  auto* state = static_cast<DragState*>(user_data);
  if (context != state->context) return;
  g_signal_stop_emission_by_name(widget, "drag-end");
  platform::DragEnd end{state->dropped, 0, 0};
  GdkDevice* pointer = gdk_drag_context_get_device(context);
  if (pointer != nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    end.x = x;
    end.y = y;
  }
  if (state->on_end) state->on_end(end);
  finish_drag(state);
}

Ref<GdkPixbuf> pixbuf_from_png(std::span<const std::uint8_t> png) {
  Ref<GdkPixbufLoader> loader =
      Ref<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
                       gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written) return {};
  return Ref<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

Result<void> UriListDrag::start(Window& window, platform::DragRequest request) {
  auto* webview_window = dynamic_cast<WebviewWindow*>(&window);
  if (webview_window == nullptr) return fail("the window has no webview to drag from");
  if (request.files.size() != 1) return fail("exactly one file can be dragged");
  Error error;
  OwnedString uri(g_filename_to_uri(request.files.front().c_str(), nullptr, error.out()));
  if (!uri) return fail(error_message(error, "the file's path cannot be made a URI"));

  if (current_drag != nullptr) finish_drag(current_drag);
  GtkWidget* source = GTK_WIDGET(webview_window->webview());
  auto* state =
      new DragState{Ref<GtkWidget>::retain(source), nullptr, uri.get(), std::move(request.on_end)};
  state->data_handler =
      g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), state);
  state->end_handler = g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), state);
  state->failed_handler =
      g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), state);

  Ref<GtkTargetList> targets = Ref<GtkTargetList>::adopt(gtk_target_list_new(nullptr, 0));
  gtk_target_list_add_uri_targets(targets.get(), 0);
  // Only copying is offered: the sample stays in the download folder.
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(source, targets.get(), GDK_ACTION_COPY, 1, nullptr, -1, -1);
  if (context == nullptr) {
    finish_drag(state);
    return fail("The drag could not be started");
  }
  state->context = context;
  current_drag = state;
  if (auto image = pixbuf_from_png(request.png_image)) {
    gtk_drag_set_icon_pixbuf(context, image.get(), gdk_pixbuf_get_width(image.get()) / 2,
                             gdk_pixbuf_get_height(image.get()) / 2);
  }
  return {};
}

}  // namespace vossel::gtk
