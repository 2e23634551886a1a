#include "backends/gtk/window_placement.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "backends/gtk/handles.h"
#include "commands/window_state.h"

namespace vossel::gtk {
namespace {

constexpr const char* kPlacementKey = "vossel-window-placement";

// What is kept of one window, owned by the window's data and freed with it.
struct KeptPlacement {
  std::filesystem::path data_dir;
  // The last frame seen while the window was in its normal state, once one was seen or restored.
  std::optional<window_state::Rect> normal;
  // Whether the window was maximized when it was last seen on the screen.
  config::Toggle maximized = config::Toggle::off;
  // Reads the frame once the window system has settled a change (see on_configure).
  SourceId settle;
  bool saved = false;
};

// A window off the screen (withdrawn, or unrealized on its way to being destroyed) has no frame
// worth keeping: GTK then answers with its defaults.
constexpr GdkWindowState kNotNormal = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED |
    GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_WITHDRAWN);

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  return surface == nullptr ? GDK_WINDOW_STATE_WITHDRAWN : gdk_window_get_state(surface);
}

// The frame as gtk_window_move() and gtk_window_resize() take it back.
window_state::Rect frame_of(GtkWindow* window) {
  window_state::Rect frame;
  gtk_window_get_position(window, &frame.x, &frame.y);
  gtk_window_get_size(window, &frame.width, &frame.height);
  return frame;
}

void note_frame(GtkWindow* window, KeptPlacement& kept) {
  if ((state_of(window) & kNotNormal) == 0) kept.normal = frame_of(window);
}

// A maximize reaches GTK as a new size and a new state, in either order. The frame is read once
// both have been handled, when the loop is idle, so that a maximized size is never taken for the
// frame the window returns to.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* kept = static_cast<KeptPlacement*>(data);
  if (kept->saved) return FALSE;
  struct Settle {
    GtkWindow* window;
    KeptPlacement* kept;
  };
  kept->settle = SourceId(g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer settle) -> gboolean {
        auto* at = static_cast<Settle*>(settle);
        at->kept->settle.forget();
        note_frame(at->window, *at->kept);
        return G_SOURCE_REMOVE;
      },
      new Settle{GTK_WINDOW(widget), kept},
      [](gpointer settle) { delete static_cast<Settle*>(settle); }));
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* kept = static_cast<KeptPlacement*>(data);
  if ((event->new_window_state & GDK_WINDOW_STATE_WITHDRAWN) == 0) {
    kept->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0
                          ? config::Toggle::on
                          : config::Toggle::off;
  }
  return FALSE;
}

// GTK hides and unrealizes a window before it tells of its destruction, so what is written then
// is the placement last seen on the screen; a window still shown is read once more.
void write_placement(GtkWindow* window, KeptPlacement& kept) {
  if (kept.saved) return;
  kept.saved = true;
  kept.settle = SourceId();
  note_frame(window, kept);
  if (!kept.normal) return;
  if (auto written = window_state::save(kept.data_dir, {*kept.normal, kept.maximized}); !written) {
    // The next start opens in the default place; nothing else depends on the file.
    std::fprintf(stderr, "the window's placement could not be saved: %s\n",
                 written.error().c_str());
  }
}

// The work areas of the display's monitors, the primary one first.
std::vector<window_state::Rect> work_areas(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  std::vector<window_state::Rect> areas;
  const auto add = [&](GdkMonitor* monitor) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  };
  if (primary != nullptr) add(primary);
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, index);
    if (monitor != primary) add(monitor);
  }
  return areas;
}

}  // namespace

void keep_placement(GtkWindow* window, const config::WindowConfig& config,
                    std::filesystem::path data_dir) {
  auto kept = std::make_unique<KeptPlacement>();
  if (const auto saved = window_state::load(data_dir)) {
    const auto areas = work_areas(window);
    if (const auto placed =
            window_state::place(*saved, areas, {config.min_width, config.min_height})) {
      const window_state::Rect& frame = placed->frame;
      gtk_window_set_position(window, GTK_WIN_POS_NONE);
      gtk_window_set_default_size(window, frame.width, frame.height);
      gtk_window_move(window, frame.x, frame.y);
      if (placed->maximized == config::Toggle::on) gtk_window_maximize(window);
      kept->normal = frame;
      kept->maximized = placed->maximized;
    }
  }
  kept->data_dir = std::move(data_dir);
  KeptPlacement* watched = kept.get();
  g_object_set_data_full(G_OBJECT(window), kPlacementKey, kept.release(),
                         [](gpointer data) { delete static_cast<KeptPlacement*>(data); });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), watched);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), watched);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     write_placement(GTK_WINDOW(widget), *static_cast<KeptPlacement*>(data));
                   }),
                   watched);
}

void save_placement(GtkWindow* window) {
  auto* kept = static_cast<KeptPlacement*>(g_object_get_data(G_OBJECT(window), kPlacementKey));
  if (kept != nullptr) write_placement(window, *kept);
}

}  // namespace vossel::gtk
