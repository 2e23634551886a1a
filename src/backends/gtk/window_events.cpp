#include "backends/gtk/window_events.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "backends/gtk/physical_pixels.h"
#include "backends/gtk/theme.h"
#include "backends/gtk/webview_window.h"
#include "base/file_system.h"
#include "base/json_writer.h"
#include "base/process.h"

namespace vossel::gtk {
namespace {

// The window's last reported state, so that each event says something new. Owned by the
// window's GObject data and freed with it.
struct WatchedWindow {
  WindowEvents* events = nullptr;
  std::string label;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int scale = 0;
  bool configured = false;
  bool maximized = false;
  bool focused = false;
};

// Milliseconds since the epoch on the system's real-time clock, the clock the page's
// performance.timeOrigin + performance.now() follows, so a page can tell how long a line took.
double now_milliseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

std::string payload_text(const nlohmann::json& payload) {
  return payload.dump();
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* watched = static_cast<WatchedWindow*>(data);
  const int scale = std::max(1, watched->scale);
  const bool moved = !watched->configured || event->x != watched->x || event->y != watched->y;
  const bool resized =
      !watched->configured || event->width != watched->width || event->height != watched->height;
  const bool first = !watched->configured;
  watched->configured = true;
  watched->x = event->x;
  watched->y = event->y;
  watched->width = event->width;
  watched->height = event->height;
  // The first configuration is where the window opened, which no page saw change.
  if (first) return FALSE;
  if (resized) {
    watched->events->emit(watched->label, "window:resized",
                          payload_text(physical_extent(event->width, event->height, scale)));
  }
  if (moved) {
    watched->events->emit(watched->label, "window:moved",
                          payload_text(physical_point(event->x, event->y, scale)));
  }
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* watched = static_cast<WatchedWindow*>(data);
  const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  if (maximized != watched->maximized) {
    watched->maximized = maximized;
    watched->events->emit(watched->label, "window:maximized-changed",
                          payload_text({{"maximized", maximized}}));
  }
  return FALSE;
}

void on_active(GObject* window, GParamSpec*, gpointer data) {
  auto* watched = static_cast<WatchedWindow*>(data);
  const bool focused = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
  if (focused == watched->focused) return;
  watched->focused = focused;
  watched->events->emit(watched->label, "window:focus-changed",
                        payload_text({{"focused", focused}}));
}

void on_scale(GObject* window, GParamSpec*, gpointer data) {
  auto* watched = static_cast<WatchedWindow*>(data);
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (scale == watched->scale) return;
  watched->scale = scale;
  watched->events->emit(watched->label, "window:scale-changed",
                        payload_text({{"scaleFactor", scale}}));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  auto* watched = static_cast<WatchedWindow*>(data);
  if (load == WEBKIT_LOAD_COMMITTED) watched->events->close_streams(watched->label);
}

void on_destroyed(GtkWidget*, gpointer data) {
  auto* watched = static_cast<WatchedWindow*>(data);
  watched->events->close_streams(watched->label);
}

// Whether one more stream, with its two descriptors, leaves the reserve free.
bool descriptors_for_stream() {
  const auto free = process::free_descriptors();
  return !free || *free >= WindowEvents::kDescriptorReserve + 2;
}

}  // namespace

WindowEvents::~WindowEvents() {
  if (watched_settings_ != nullptr) {
    g_signal_handlers_disconnect_by_data(watched_settings_, this);
  }
}

void WindowEvents::watch(WebviewWindow& window) {
  GtkWindow* toplevel = window.gtk_window();
  auto* watched = new WatchedWindow{};
  watched->events = this;
  watched->label = window.label();
  watched->scale = gtk_widget_get_scale_factor(GTK_WIDGET(toplevel));
  watched->focused = gtk_window_is_active(toplevel) != FALSE;
  watched->maximized = gtk_window_is_maximized(toplevel) != FALSE;
  // The window's data owns the state; it is freed when the window is destroyed.
  g_object_set_data_full(G_OBJECT(toplevel), "vossel-window-events", watched,
                         [](gpointer data) { delete static_cast<WatchedWindow*>(data); });
  g_signal_connect(toplevel, "configure-event", G_CALLBACK(on_configure), watched);
  g_signal_connect(toplevel, "window-state-event", G_CALLBACK(on_state), watched);
  g_signal_connect(toplevel, "notify::is-active", G_CALLBACK(on_active), watched);
  g_signal_connect(toplevel, "notify::scale-factor", G_CALLBACK(on_scale), watched);
  // A page that goes away takes its streams along, and so does a closed window. Only the main
  // frame's commit replaces every page of the window; a frame whose own page goes is noticed
  // when it closes its end of the stream.
  g_signal_connect(window.webview(), "load-changed", G_CALLBACK(on_load_changed), watched);
  g_signal_connect(toplevel, "destroy", G_CALLBACK(on_destroyed), watched);
  watch_theme(gtk_settings_get_for_screen(gtk_window_get_screen(toplevel)));
  if (last_theme_.empty()) last_theme_ = theme_name(toplevel);
}

void WindowEvents::watch_theme(GtkSettings* settings) {
  if (settings == nullptr || watched_settings_ != nullptr) return;
  watched_settings_ = settings;
  const auto changed = +[](GtkSettings*, GParamSpec*, gpointer self) {
    auto* events = static_cast<WindowEvents*>(self);
    // The settings are the screen's, not one window's: any window gives the same answer.
    Ref<GList> toplevels(gtk_window_list_toplevels());
    const std::string theme =
        toplevels ? theme_name(GTK_WINDOW(toplevels->data)) : events->last_theme_;
    if (theme == events->last_theme_) return;
    events->last_theme_ = theme;
    events->emit("", "window:theme-changed", payload_text({{"theme", theme}}));
  };
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed),
                   this);
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(changed), this);
}

namespace {

// Both ends of a new stream, the reader's and the writer's, with the line that opens every
// stream already written.
Result<std::pair<FileDescriptor, FileDescriptor>> ready_stream() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    if (errno == EMFILE || errno == ENFILE) {
      return fail(std::string(WindowEvents::kNoDescriptors));
    }
    return fail("the event stream could not be opened: " + store_error(errno));
  }
  // The main thread writes the lines and must never wait for a page: a page that stops reading
  // until its stream's buffer is full loses its stream rather than stalling the window.
  const int flags = fcntl(ends[1], F_GETFL);
  fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
  FileDescriptor writer(ends[1]);
  FileDescriptor reader(ends[0]);
  // The first line tells the page that the stream is registered, so that its listen() resolves
  // only once every later event will reach it.
  static constexpr std::string_view kReady = "{\"event\":\"stream:ready\",\"payload\":null}\n";
  if (::send(writer.get(), kReady.data(), kReady.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(kReady.size())) {
    return fail("the event stream could not be opened: " + store_error(errno));
  }
  return std::pair<FileDescriptor, FileDescriptor>(std::move(reader), std::move(writer));
}

}  // namespace

Result<FileDescriptor> WindowEvents::open_stream(std::string label) {
  const auto held = std::count_if(streams_.begin(), streams_.end(),
                                  [&](const Stream& stream) { return stream.label == label; });
  if (static_cast<std::size_t>(held) >= kMaxStreamsPerWindow) {
    return fail("The window's pages hold too many event streams (at most " +
                std::to_string(kMaxStreamsPerWindow) + ")");
  }
  if (!descriptors_for_stream()) return fail(std::string(kNoDescriptors));
  auto ends = ready_stream();
  if (!ends) return ends.failure();
  auto& [reader, writer] = *ends;
  struct HangUp {
    WindowEvents* events;
    int socket;
  };
  const int socket = writer.get();
  const guint watch = g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, socket, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        const auto* hang_up = static_cast<HangUp*>(data);
        hang_up->events->forget_stream(hang_up->socket);
        return G_SOURCE_REMOVE;
      },
      new HangUp{this, socket}, [](gpointer data) { delete static_cast<HangUp*>(data); });
  streams_.push_back(Stream{std::move(label), std::move(writer), SourceId(watch)});
  return std::move(reader);
}

void WindowEvents::forget_stream(int socket) {
  for (Stream& stream : streams_) {
    // The watch removes itself as it returns.
    if (stream.socket.get() == socket) stream.hang_up.forget();
  }
  std::erase_if(streams_, [&](const Stream& stream) { return stream.socket.get() == socket; });
}

void WindowEvents::close_streams(std::string_view label) {
  std::erase_if(streams_, [&](const Stream& stream) { return stream.label == label; });
}

void WindowEvents::emit(std::string_view label, std::string_view event,
                        std::string_view payload_json) {
  if (streams_.empty()) return;
  std::string line;
  JsonWriter writer(line);
  writer.begin_object();
  writer.key("event").string(event);
  writer.key("payload").json_text(payload_json);
  writer.key("time").json_text(std::to_string(now_milliseconds()));
  writer.end_object();
  line += '\n';
  for (Stream& stream : streams_) {
    if (!label.empty() && stream.label != label) continue;
    // One send of a line far smaller than the socket's buffer writes it whole or not at all,
    // so no page ever reads half a line.
    const ssize_t sent = ::send(stream.socket.get(), line.data(), line.size(), MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(line.size())) stream.socket = FileDescriptor();
  }
  // Streams whose page has gone (or stopped reading) are forgotten.
  std::erase_if(streams_, [](const Stream& stream) { return !stream.socket; });
}

}  // namespace vossel::gtk
