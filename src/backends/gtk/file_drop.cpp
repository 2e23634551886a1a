#include "backends/gtk/file_drop.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/gtk/handles.h"
#include "backends/gtk/physical_pixels.h"
#include "backends/gtk/webview_window.h"
#include "backends/gtk/window_events.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "base/uri_list.h"

namespace vossel::gtk {
namespace {

enum class Stage {
  // The list of files was asked for at the first motion and has not come yet.
  waiting_for_files,
  // The pages were told of the files and hear each move.
  over_window,
  // The drag named no file at all (web links, say): it is WebKit's from the next motion on.
  passed_on,
  // The drag offers files but none that the pages can be told of (another machine's, a name no
  // file can have, a path too long for an event, no copying): it is refused here until it ends.
  // WebKit never sees it, since WebKit would open a dropped file URI as the window's page.
  refused,
};

struct FileDrag {
  Ref<GdkDragContext> context;
  Stage stage = Stage::waiting_for_files;
  std::vector<std::string> paths;  // as text, for the events
  int x = 0;                       // the last position the pages heard of, in widget pixels
  int y = 0;
  // A drop can come before the list of files does; it is then answered when the list arrives.
  bool dropped = false;
};

// The state of one webview's drops, owned by the webview's data and freed with it.
struct FileDrops {
  WindowEvents* events = nullptr;
  std::string label;
  GtkWidget* webview = nullptr;
  std::optional<FileDrag> drag;
  guint pending_leave = 0;  // idle source that reports a leave no drop followed

  ~FileDrops() {
    if (pending_leave != 0) g_source_remove(pending_leave);
  }

  FileDrag* current(GdkDragContext* context) {
    return drag && drag->context.get() == context ? &*drag : nullptr;
  }

  void emit(std::string_view event, std::string_view payload) {
    events->emit(label, event, payload);
  }
};

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// Position within the window's content, in the unit of the window queries.
void write_position(JsonWriter& writer, GtkWidget* webview, int x, int y) {
  writer.key("position").json_text(physical_point(x, y, scale_of(webview)).dump());
}

std::string position_payload(GtkWidget* webview, int x, int y) {
  std::string payload;
  JsonWriter writer(payload);
  writer.begin_object();
  write_position(writer, webview, x, y);
  writer.end_object();
  return payload;
}

std::string files_payload(GtkWidget* webview, const FileDrag& drag) {
  std::string payload;
  JsonWriter writer(payload);
  writer.begin_object();
  writer.key("paths").begin_array();
  for (const std::string& path : drag.paths) writer.string(path);
  writer.end_array();
  write_position(writer, webview, drag.x, drag.y);
  writer.end_object();
  return payload;
}

// The paths as the events carry them. An event line must fit the page's stream in one write, so
// a drop of very many files names as many as fit into the events' payload limit.
std::vector<std::string> paths_for_events(const std::vector<std::string>& paths) {
  constexpr std::size_t kRoomForPosition = 128;
  std::vector<std::string> texts;
  std::size_t size = 0;
  for (const std::string& path : paths) {
    std::string text = text::lossy_utf8(path);
    std::string quoted;
    append_json_string(quoted, text);
    size += quoted.size() + 1;
    if (size + kRoomForPosition > WindowEvents::kMaxPayload) break;
    texts.push_back(std::move(text));
  }
  return texts;
}

bool offers_uris_from_elsewhere(GdkDragContext* context) {
  // Only a drag that started in this process has a source widget here.
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  return g_list_find(gdk_drag_context_list_targets(context), uri_list_atom()) != nullptr;
}

void report_drop(FileDrops& drops, guint time) {
  FileDrag& drag = *drops.drag;
  drops.emit("window:drag-drop", files_payload(drops.webview, drag));
  // The file is only read, never moved: the source keeps it.
  gtk_drag_finish(drag.context.get(), TRUE, FALSE, time);
  drops.drag.reset();
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  auto& drops = *static_cast<FileDrops*>(data);
  if (FileDrag* drag = drops.current(context)) {
    switch (drag->stage) {
      case Stage::passed_on:
        return FALSE;
      case Stage::refused:
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
      case Stage::waiting_for_files:
        // The source waits for the answer to its first motion before it sends another.
        drag->x = x;
        drag->y = y;
        return TRUE;
      case Stage::over_window:
        if (x != drag->x || y != drag->y) {
          drag->x = x;
          drag->y = y;
          drops.emit("window:drag-over", position_payload(widget, x, y));
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }
  }
  if (!offers_uris_from_elsewhere(context)) return FALSE;
  // A leave still waiting to be reported belongs to an earlier drag; it comes first.
  if (drops.pending_leave != 0) {
    g_source_remove(drops.pending_leave);
    drops.pending_leave = 0;
    if (drops.drag && drops.drag->stage == Stage::over_window)
      drops.emit("window:drag-leave", "null");
  }
  drops.drag = FileDrag{Ref<GdkDragContext>::retain(context), Stage::waiting_for_files, {}, x, y};
  // The pages hear of a drag only with its files, so the list is fetched before anything else.
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                      GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto& drops = *static_cast<FileDrops*>(data);
  FileDrag* drag = drops.current(context);
  if (drag == nullptr || drag->stage != Stage::waiting_for_files) return;  // WebKit's request
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
  const std::string_view list =
      bytes != nullptr && length > 0
          ? std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
          : std::string_view();
  const bool copying = (gdk_drag_context_get_actions(context) & GDK_ACTION_COPY) != 0;
  std::vector<std::string> paths;
  if (copying) paths = paths_for_events(local_paths_from_uri_list(list, g_get_host_name()));
  if (paths.empty()) {
    // A list that names a file, or a list that did not come at all, is refused until the drag
    // ends; a list of web links only is WebKit's from the source's next motion on.
    drag->stage = bytes == nullptr || names_file_uris(list) ? Stage::refused : Stage::passed_on;
    if (drag->dropped) {
      gtk_drag_finish(context, FALSE, FALSE, time);
      drops.drag.reset();
    } else {
      gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
    }
    return;
  }
  drag->paths = std::move(paths);
  drag->stage = Stage::over_window;
  drops.emit("window:drag-enter", files_payload(widget, *drag));
  if (drag->dropped) {
    report_drop(drops, time);
  } else {
    gdk_drag_status(context, GDK_ACTION_COPY, time);
  }
}

gboolean report_leave(gpointer data) {
  auto& drops = *static_cast<FileDrops*>(data);
  drops.pending_leave = 0;
  if (drops.drag && drops.drag->stage == Stage::over_window)
    drops.emit("window:drag-leave", "null");
  drops.drag.reset();
  return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& drops = *static_cast<FileDrops*>(data);
  FileDrag* drag = drops.current(context);
  if (drag == nullptr) return;
  if (drag->stage == Stage::passed_on) {
    drops.drag.reset();
    return;
  }
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (drag->stage == Stage::refused) {
    drops.drag.reset();
    return;
  }
  // GTK sends a leave just before every drop too; only a leave that no drop follows at once
  // ends the drag without one.
  if (drops.pending_leave == 0) drops.pending_leave = g_idle_add(report_leave, &drops);
}

gboolean on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& drops = *static_cast<FileDrops*>(data);
  FileDrag* drag = drops.current(context);
  if (drag == nullptr) return FALSE;
  if (drag->stage == Stage::passed_on) {
    drops.drag.reset();
    return FALSE;
  }
  if (drag->stage == Stage::refused) {
    gtk_drag_finish(context, FALSE, FALSE, time);
    drops.drag.reset();
    return TRUE;
  }
  if (drops.pending_leave != 0) {
    g_source_remove(drops.pending_leave);
    drops.pending_leave = 0;
  }
  drag->x = x;
  drag->y = y;
  if (drag->stage == Stage::waiting_for_files) {
    drag->dropped = true;
    return TRUE;
  }
  report_drop(drops, time);
  return TRUE;
}

}  // namespace

void take_file_drops(WebviewWindow& window, WindowEvents& events) {
  GtkWidget* webview = GTK_WIDGET(window.webview());
  auto* drops = new FileDrops{};
  drops->events = &events;
  drops->label = window.label();
  drops->webview = webview;
  g_object_set_data_full(G_OBJECT(webview), "vossel-file-drops", drops,
                         [](gpointer data) { delete static_cast<FileDrops*>(data); });
  // WebKit connects its own drop handling to run after the signals' other handlers, so these
  // run first: a handler that claims a drag answers for it and keeps WebKit from seeing it.
  g_signal_connect(webview, "drag-motion", G_CALLBACK(on_motion), drops);
  g_signal_connect(webview, "drag-data-received", G_CALLBACK(on_data_received), drops);
  g_signal_connect(webview, "drag-leave", G_CALLBACK(on_leave), drops);
  g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drop), drops);
}

}  // namespace vossel::gtk
