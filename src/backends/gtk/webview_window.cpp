#include "backends/gtk/webview_window.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "backends/gtk/handles.h"
#include "embedded/window_icon_rgba.h"

namespace vossel::gtk {
namespace {

constexpr int kResizeEdge = 6;  // pixels along each edge that resize the undecorated window

// An undecorated GTK window has no border to grab; the outermost pixels of the webview act as
// one, so that the window can be resized with the mouse like any other.
GdkWindowEdge edge_at(GtkWidget* widget, double x, double y, bool& found) {
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  const bool left = x < kResizeEdge;
  const bool right = x >= width - kResizeEdge;
  const bool top = y < kResizeEdge;
  const bool bottom = y >= height - kResizeEdge;
  found = left || right || top || bottom;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
  }
  return "default";
}

bool resizable_now(GtkWidget* webview) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(webview);
  return GTK_IS_WINDOW(toplevel) && gtk_window_get_resizable(GTK_WINDOW(toplevel)) &&
         !gtk_window_get_decorated(GTK_WINDOW(toplevel)) &&
         !gtk_window_is_maximized(GTK_WINDOW(toplevel));
}

gboolean on_edge_press(GtkWidget* webview, GdkEventButton* event, gpointer) {
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !resizable_now(webview))
    return FALSE;
  bool on_edge = false;
  const GdkWindowEdge edge = edge_at(webview, event->x, event->y, on_edge);
  if (!on_edge) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(webview)), edge,
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean on_edge_motion(GtkWidget* webview, GdkEventMotion* event, gpointer data) {
  auto* on_edge_before = static_cast<bool*>(data);
  bool on_edge = false;
  const GdkWindowEdge edge = edge_at(webview, event->x, event->y, on_edge);
  on_edge = on_edge && resizable_now(webview);
  GdkWindow* window = gtk_widget_get_window(webview);
  if (on_edge) {
    Ref<GdkCursor> cursor = Ref<GdkCursor>::adopt(
        gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_name(edge)));
    gdk_window_set_cursor(window, cursor.get());
  } else if (*on_edge_before) {
    gdk_window_set_cursor(window, nullptr);
  }
  *on_edge_before = on_edge;
  // Near an edge the page does not see the pointer, so it cannot replace the resize cursor.
  return on_edge ? TRUE : FALSE;
}

// Seconds since this process started, from the kernel's record of its start.
double seconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are counted from its closing paren.
  std::size_t at = text.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
  if (at == std::string::npos) return -1;
  const double start = std::stod(text.substr(at + 1)) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start;
}

// The system's monotonic clock in seconds. The kernel keeps a process's start only in clock
// ticks (10 ms here), too coarse for start-ups that differ by a few milliseconds; a benchmark
// that notes this clock just before it starts the process gets the exact time instead.
double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Watches for the first draw of the webview after its first page was committed.
void report_first_paint(WebKitWebView* webview) {
  struct Watch {
    bool committed = false;
  };
  auto* watch = new Watch;
  g_signal_connect(webview, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<Watch*>(data)->committed = true;
                   }),
                   watch);
  g_signal_connect_data(webview, "draw",
                        G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
                          auto* state = static_cast<Watch*>(data);
                          if (!state->committed) return FALSE;
                          std::fprintf(stderr, "first-paint %.4f at %.6f\n",
                                       seconds_since_process_start(), monotonic_seconds());
                          g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0,
                                                               nullptr, nullptr, data);
                          delete state;
                          return FALSE;
                        }),
                        watch, nullptr, G_CONNECT_AFTER);
}

}  // namespace

Result<void> WebviewWindow::set_decorations(config::Toggle toggle) {
  gtk_window_set_decorated(window_, toggle == config::Toggle::on);
  return {};
}

Result<void> WebviewWindow::set_shadow(config::Toggle) {
  // On X11 the compositor draws (or omits) the shadow of an undecorated window; GTK 3 offers no
  // switch for it, so there is nothing to change and nothing that can fail.
  return {};
}

void WindowList::remove(GtkWidget* widget) {
  std::erase_if(windows_, [&](const std::shared_ptr<WebviewWindow>& window) {
    return GTK_WIDGET(window->gtk_window()) == widget;
  });
}

std::shared_ptr<WebviewWindow> WindowList::by_label(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::shared_ptr<WebviewWindow> WindowList::by_webview(WebKitWebView* webview) const {
  for (const auto& window : windows_) {
    if (window->webview() == webview) return window;
  }
  return nullptr;
}

std::shared_ptr<WebviewWindow> WindowList::by_content(WebKitUserContentManager* content) const {
  for (const auto& window : windows_) {
    if (webkit_web_view_get_user_content_manager(window->webview()) == content) return window;
  }
  return nullptr;
}

namespace {

// The toplevel as the configuration draws it, with the app's icon.
GtkWidget* new_toplevel(const config::WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable == config::Toggle::on);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations == config::Toggle::on);
  if (config.centered == config::Toggle::on) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  const auto icon = embedded::window_icon_rgba();
  Ref<GdkPixbuf> pixbuf = Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());
  return window;
}

}  // namespace

std::shared_ptr<WebviewWindow> create_window(const config::WindowConfig& config,
                                             const WindowOptions& options) {
  GtkWidget* window = new_toplevel(config);

  auto* webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", options.web_context, "user-content-manager",
                   options.content, "is-controlled-by-automation",
                   options.automation == config::Toggle::on ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  // The developer tools need WebKit's developer extras; a webview without them cannot open
  // the inspector at all, which is how a release build keeps them shut.
  webkit_settings_set_enable_developer_extras(
      settings, options.developer_tools == config::Toggle::on ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  gtk_widget_add_events(GTK_WIDGET(webview), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(webview, "button-press-event", G_CALLBACK(on_edge_press), nullptr);
  auto* on_edge = new bool(false);
  g_signal_connect_data(
      webview, "motion-notify-event", G_CALLBACK(on_edge_motion), on_edge,
      [](gpointer data, GClosure*) { delete static_cast<bool*>(data); }, GConnectFlags{});
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
  // The webview asks to be closed when its page calls window.close() or an automation session
  // ends; the window goes with it, and with the last window the process.
  g_signal_connect(webview, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);
  if (options.report_first_paint == config::Toggle::on) report_first_paint(webview);

  return std::make_shared<WebviewWindow>(config.label, GTK_WINDOW(window), webview);
}

}  // namespace vossel::gtk
