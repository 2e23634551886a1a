#include "backends/gtk/page_hooks.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "backends/gtk/file_chooser.h"
#include "backends/gtk/handles.h"
#include "backends/gtk/opener.h"
#include "backends/gtk/theme.h"
#include "registry/handlers/app.h"

namespace vossel::gtk {
namespace {

// Every window of this backend is a webview window.
WebviewWindow& webview_window(Window& window) {
  return static_cast<WebviewWindow&>(window);
}

GtkWindow* gtk_window_of(Window& window) {
  return webview_window(window).gtk_window();
}

platform::Point scaled(int x, int y, int scale) {
  return {x * scale, y * scale};
}

platform::Extent scaled_extent(int width, int height, int scale) {
  return {width * scale, height * scale};
}

int scale_of_window(GtkWindow* window) {
  return gtk_widget_get_scale_factor(GTK_WIDGET(window));
}

// GTK places and sizes windows in logical pixels: a physical figure divided by the scale,
// rounded down (towards the screen's top-left for a position left of or above its origin).
int logical(int physical, int scale) {
  const int quotient = physical / scale;
  return quotient * scale > physical ? quotient - 1 : quotient;
}

// The window's drawing surface; null while the window has never been shown.
GdkWindow* surface_of(GtkWindow* window) {
  return gtk_widget_get_window(GTK_WIDGET(window));
}

GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* surface = surface_of(window);
  return surface == nullptr ? GdkWindowState{} : gdk_window_get_state(surface);
}

// A monitor as the page sees it. GTK 3 offers no connector name, so the name is the model the
// monitor reports, or its place in the display's list when it reports none.
std::optional<platform::Monitor> describe_monitor(GdkDisplay* display, GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  std::string name;
  if (const char* model = gdk_monitor_get_model(monitor)) name = model;
  if (name.empty()) {
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
      if (gdk_display_get_monitor(display, index) == monitor) {
        name = "Monitor " + std::to_string(index + 1);
      }
    }
  }
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return platform::Monitor{
      name, {area.x * scale, area.y * scale}, {area.width * scale, area.height * scale}, scale};
}

GdkDisplay* display_of(GtkWindow* window) {
  return gtk_widget_get_display(GTK_WIDGET(window));
}

GdkPoint pointer_position(GtkWindow* window) {
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display_of(window)));
  GdkPoint at{};
  gdk_device_get_position(pointer, nullptr, &at.x, &at.y);
  return at;
}

struct KindLook {
  GtkMessageType type;
  const char* icon;
};

KindLook look_of(platform::DialogKind kind) {
  switch (kind) {
    case platform::DialogKind::warning:
      return {GTK_MESSAGE_WARNING, "dialog-warning"};
    case platform::DialogKind::error:
      return {GTK_MESSAGE_ERROR, "dialog-error"};
    case platform::DialogKind::info:
      break;
  }
  return {GTK_MESSAGE_INFO, "dialog-information"};
}

// GTK 3's message dialogs tell their kind only to assistive technology and the theme, which
// shows nothing by default; the kind's icon beside the text lets the user see it too. The image
// slot is deprecated in favour of a text-only look, yet it is GTK 3's one place for an icon.
void show_kind_icon(GtkMessageDialog* dialog, const char* icon) {
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(dialog, image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
}

// GTK reads one underscore in a button's label as the mark of its access key; the page's label
// is shown as written.
std::string literal_label(const std::string& label) {
  std::string escaped;
  for (const char c : label) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

// One message dialog on screen. The dialog is destroyed whether the user answered (the answer
// then already went out), pressed Escape, or the window it belongs to went away first; the call
// is answered by then, and GTK frees the record with the dialog's handlers.
struct OpenMessage {
  std::size_t buttons = 0;
  std::function<void(std::optional<std::size_t>)> answered;

  void answer(std::optional<std::size_t> button) {
    if (auto once = std::exchange(answered, nullptr)) once(button);
  }
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenMessage*>(data);
  // Buttons answer with their index; Escape and the window manager's close with a negative id.
  if (response >= 0 && static_cast<std::size_t>(response) < open->buttons) {
    open->answer(static_cast<std::size_t>(response));
  } else {
    open->answer(std::nullopt);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_destroyed(GtkWidget*, gpointer data) {
  // Nothing goes out when the user already answered.
  static_cast<OpenMessage*>(data)->answer(std::nullopt);
}

bool developer_tools_open(WebKitWebView* webview) {
  // The inspector's own webview exists from the moment it is shown until it is closed.
  return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(webview)) != nullptr;
}

std::string dotted(guint major, guint minor, guint micro) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(micro);
}

}  // namespace

std::string shell_version() {
  return "WebKitGTK " +
         dotted(webkit_get_major_version(), webkit_get_minor_version(),
                webkit_get_micro_version()) +
         ", GTK " +
         dotted(gtk_get_major_version(), gtk_get_minor_version(), gtk_get_micro_version());
}

void GtkPageHooks::act(Window& caller, platform::WindowAction action) {
  GtkWindow* window = gtk_window_of(caller);
  switch (action) {
    case platform::WindowAction::start_dragging: {
      const GdkPoint at = pointer_position(window);
      gtk_window_begin_move_drag(window, 1, at.x, at.y, GDK_CURRENT_TIME);
      return;
    }
    case platform::WindowAction::minimize:
      gtk_window_iconify(window);
      return;
    case platform::WindowAction::maximize:
      gtk_window_maximize(window);
      return;
    case platform::WindowAction::unmaximize:
      gtk_window_unmaximize(window);
      return;
    case platform::WindowAction::toggle_maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return;
    case platform::WindowAction::close:
      gtk_window_close(window);
      return;
  }
}

void GtkPageHooks::set_style(Window& caller, platform::WindowStyle style, config::Toggle on) {
  if (style == platform::WindowStyle::decorations) {
    (void)webview_window(caller).set_decorations(on);
  } else {
    (void)webview_window(caller).set_shadow(on);
  }
}

void GtkPageHooks::set_title(Window& caller, const std::string& title) {
  gtk_window_set_title(gtk_window_of(caller), title.c_str());
}

void GtkPageHooks::set_size(Window& caller, platform::Extent size) {
  GtkWindow* window = gtk_window_of(caller);
  const int scale = scale_of_window(window);
  // The window's geometry hints keep it at its minimum size whatever is asked.
  gtk_window_resize(window, std::max(1, logical(size.width, scale)),
                    std::max(1, logical(size.height, scale)));
}

void GtkPageHooks::set_position(Window& caller, platform::Point position) {
  GtkWindow* window = gtk_window_of(caller);
  const int scale = scale_of_window(window);
  gtk_window_move(window, logical(position.x, scale), logical(position.y, scale));
}

void GtkPageHooks::set_fullscreen(Window& caller, config::Toggle toggle) {
  if (toggle == config::Toggle::on) {
    gtk_window_fullscreen(gtk_window_of(caller));
  } else {
    gtk_window_unfullscreen(gtk_window_of(caller));
  }
}

bool GtkPageHooks::flag(Window& caller, platform::WindowFlag which) {
  GtkWindow* window = gtk_window_of(caller);
  switch (which) {
    case platform::WindowFlag::maximized:
      return gtk_window_is_maximized(window) != FALSE;
    case platform::WindowFlag::minimized:
      return (state_of(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    case platform::WindowFlag::fullscreen:
      return (state_of(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    case platform::WindowFlag::focused:
      return gtk_window_is_active(window) != FALSE;
    case platform::WindowFlag::decorated:
      return gtk_window_get_decorated(window) != FALSE;
    case platform::WindowFlag::resizable:
      return gtk_window_get_resizable(window) != FALSE;
    case platform::WindowFlag::visible:
      return gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE;
  }
  return false;
}

platform::Point GtkPageHooks::point(Window& caller, platform::WindowPoint which) {
  GtkWindow* window = gtk_window_of(caller);
  const int scale = scale_of_window(window);
  switch (which) {
    case platform::WindowPoint::inner_position: {
      int x = 0;
      int y = 0;
      if (GdkWindow* surface = surface_of(window)) gdk_window_get_origin(surface, &x, &y);
      return scaled(x, y, scale);
    }
    case platform::WindowPoint::outer_position: {
      GdkRectangle frame{};
      if (GdkWindow* surface = surface_of(window)) gdk_window_get_frame_extents(surface, &frame);
      return scaled(frame.x, frame.y, scale);
    }
    case platform::WindowPoint::cursor: {
      const GdkPoint at = pointer_position(window);
      return scaled(at.x, at.y, scale);
    }
    case platform::WindowPoint::webview_position: {
      // Where the webview's top-left corner sits inside its window's content.
      GtkWidget* webview = GTK_WIDGET(webview_window(caller).webview());
      int x = 0;
      int y = 0;
      gtk_widget_translate_coordinates(webview, GTK_WIDGET(window), 0, 0, &x, &y);
      return scaled(x, y, gtk_widget_get_scale_factor(webview));
    }
  }
  return {};
}

platform::Extent GtkPageHooks::extent(Window& caller, platform::WindowExtent which) {
  GtkWindow* window = gtk_window_of(caller);
  const int scale = scale_of_window(window);
  switch (which) {
    case platform::WindowExtent::inner_size: {
      int width = 0;
      int height = 0;
      gtk_window_get_size(window, &width, &height);
      return scaled_extent(width, height, scale);
    }
    case platform::WindowExtent::outer_size: {
      GdkRectangle frame{};
      if (GdkWindow* surface = surface_of(window)) gdk_window_get_frame_extents(surface, &frame);
      return scaled_extent(frame.width, frame.height, scale);
    }
    case platform::WindowExtent::webview_size: {
      GtkWidget* webview = GTK_WIDGET(webview_window(caller).webview());
      return scaled_extent(gtk_widget_get_allocated_width(webview),
                           gtk_widget_get_allocated_height(webview),
                           gtk_widget_get_scale_factor(webview));
    }
  }
  return {};
}

int GtkPageHooks::scale_factor(Window& caller) {
  return scale_of_window(gtk_window_of(caller));
}

std::string GtkPageHooks::title(Window& caller) {
  const char* text = gtk_window_get_title(gtk_window_of(caller));
  return text == nullptr ? "" : text;
}

std::string GtkPageHooks::theme(Window& caller) {
  return theme_name(gtk_window_of(caller));
}

std::optional<platform::Monitor> GtkPageHooks::monitor(Window& caller,
                                                       platform::WindowMonitor which) {
  GtkWindow* window = gtk_window_of(caller);
  GdkDisplay* display = display_of(window);
  if (which == platform::WindowMonitor::current) {
    GdkWindow* surface = surface_of(window);
    return describe_monitor(display, surface == nullptr
                                         ? nullptr
                                         : gdk_display_get_monitor_at_window(display, surface));
  }
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // X servers without RandR's primary output name none; the first monitor stands in for it, as
  // GTK's own placement of new windows does.
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
    primary = gdk_display_get_monitor(display, 0);
  }
  return describe_monitor(display, primary);
}

std::vector<platform::Monitor> GtkPageHooks::monitors(Window& caller) {
  GdkDisplay* display = display_of(gtk_window_of(caller));
  std::vector<platform::Monitor> all;
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    if (auto described = describe_monitor(display, gdk_display_get_monitor(display, index))) {
      all.push_back(std::move(*described));
    }
  }
  return all;
}

std::vector<std::string> GtkPageHooks::window_labels() {
  std::vector<std::string> labels;
  for (const auto& window : windows_.all()) labels.push_back(window->label());
  return labels;
}

bool GtkPageHooks::allowed(Window& caller) {
  // The window was made with WebKit's developer extras only when the tools are allowed.
  WebKitWebView* webview = webview_window(caller).webview();
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(webview)) !=
         FALSE;
}

bool GtkPageHooks::is_open(Window& caller) {
  return developer_tools_open(webview_window(caller).webview());
}

void GtkPageHooks::toggle(Window& caller) {
  WebKitWebView* webview = webview_window(caller).webview();
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview);
  if (developer_tools_open(webview)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
}

void GtkPageHooks::message(Window& caller, platform::MessageRequest request,
                           std::function<void(std::optional<std::size_t>)> answered) {
  GtkWindow* parent = gtk_window_of(caller);
  const KindLook look = look_of(request.kind);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      look.type, GTK_BUTTONS_NONE, "%s", request.message.c_str());
  show_kind_icon(GTK_MESSAGE_DIALOG(dialog), look.icon);
  gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
  const auto& buttons = request.buttons;
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(buttons[index]).c_str(),
                          static_cast<gint>(index));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(buttons.size() - 1));

  auto* pending = new OpenMessage{buttons.size(), std::move(answered)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(on_message_destroyed), pending,
      [](gpointer data, GClosure*) { delete static_cast<OpenMessage*>(data); }, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkPageHooks::choose(Window& caller, platform::ChooserRequest request,
                          std::function<void(std::vector<std::filesystem::path>)> answered) {
  show_file_chooser(gtk_window_of(caller), std::move(request), std::move(answered));
}

Result<void> GtkPageHooks::open_url(const std::string& url) {
  return gtk::open_url(url);
}

Result<void> GtkPageHooks::reveal_item(const std::string& path) {
  return gtk::reveal_item(path);
}

void GtkPageHooks::exit(int status) {
  exit_.status = status;
  gtk_main_quit();
}

void GtkPageHooks::restart() {
  exit_.restart = true;
  gtk_main_quit();
}

Result<FileDescriptor> GtkPageHooks::open(const std::string& label) {
  return events_.open_stream(label);
}

void GtkPageHooks::emit(const std::string& label, const std::string& event,
                        const std::string& payload_json) {
  events_.emit(label, event, payload_json);
}

void GtkPageHooks::listening(const std::string& label, const std::string& event) {
  if (event == std::string(handlers::kAppEventPrefix) + std::string(handlers::kOpenUrlEvent)) {
    links_.listening(label);
  }
}

}  // namespace vossel::gtk
