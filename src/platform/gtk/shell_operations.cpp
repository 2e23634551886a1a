/*
 * Runs the window, opener, event and process commands that a page sends to its GTK shell. A
 * command arrives as a name and a JSON body; run_shell_operation finds the name in a static table,
 * parses the body and calls the matching handler with a ShellCall that bundles the calling window,
 * the arguments, the exit request and the event hub. Handlers act on the caller's own GtkWindow
 * and answer with a Reply holding either JSON text or an error message. The process handlers
 * record their wish in the shared exit state before they stop the main loop.
 */
#include "platform/gtk/shell_operations.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "base/json_scan.h"
#include "platform/gtk/handles.h"
#include "platform/gtk/physical_pixels.h"
#include "platform/gtk/services.h"

namespace vossel::gtk {
namespace {

// The tests run in this order because operator[] on a const JSON object needs the key to exist,
// and get<bool> throws on another type. With {"value": true} the result is true; with {"value":
// 1}, {} or a body that is not an object it is false.
bool flag(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

// Reads a string argument under the same guards as flag. A missing or wrongly typed value gives
// the fallback string rather than an error, so a handler that needs the argument has to check it
// itself.
std::string text(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string()
             ? args[key].get<std::string>()
             : "";
}

// Only a literal true turns a feature on. A request that leaves out "value" therefore switches it
// off instead of leaving it unchanged.
config::Toggle toggle(const nlohmann::json& args) {
  return flag(args, "value") ? config::Toggle::on : config::Toggle::off;
}

// Reply::value is handed finished JSON text throughout, so a handler with nothing to return
// answers with the JSON null literal.
Reply done() {
  return Reply::value("null");
}

Reply outcome(const Result<void>& result) {
  return result ? done() : Reply::message(result.error());
}

// Window ------------------------------------------------------------------------------------

Reply start_dragging(ShellCall& call) {
  // The move is handed to the window manager, which needs the pointer's position in root
  // coordinates as its starting point. Button 1 is the primary mouse button, the one whose release
  // ends the drag.
  GtkWindow* window = call.caller.gtk_window();
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
  return done();
}

Reply minimize(ShellCall& call) {
  gtk_window_iconify(call.caller.gtk_window());
  return done();
}

Reply maximize(ShellCall& call) {
  gtk_window_maximize(call.caller.gtk_window());
  return done();
}

Reply unmaximize(ShellCall& call) {
  gtk_window_unmaximize(call.caller.gtk_window());
  return done();
}

Reply toggle_maximize(ShellCall& call) {
  GtkWindow* window = call.caller.gtk_window();
  // Maximizing is a request that the window manager may carry out later or refuse, so this reads
  // the state GTK knows now. Two calls in quick succession can both see the same state.
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
  return done();
}

Reply is_maximized(ShellCall& call) {
  return Reply::value(gtk_window_is_maximized(call.caller.gtk_window()) ? "true" : "false");
}

// Read-only queries --------------------------------------------------------------------------
// Positions and sizes are in physical pixels (see physical_pixels.h).

Reply json_value(const nlohmann::json& value) {
  // Serializing through dump adds the quotes and escapes a string needs; passing a raw title to
  // Reply::value would not produce valid JSON.
  return Reply::value(value.dump());
}

Reply boolean(bool value) {
  return Reply::value(value ? "true" : "false");
}

// The window's drawing surface; null while the window has never been shown.
GdkWindow* surface_of(GtkWindow* window) {
  return gtk_widget_get_window(GTK_WIDGET(window));
}

// Without a surface the result has no bits set, so is_minimized and is_fullscreen both answer
// false.
GdkWindowState state_of(GtkWindow* window) {
  GdkWindow* surface = surface_of(window);
  return surface == nullptr ? GdkWindowState{} : gdk_window_get_state(surface);
}

Reply inner_position(ShellCall& call) {
  GtkWindow* window = call.caller.gtk_window();
  int x = 0;
  int y = 0;
  // The origin is that of the drawing surface in root coordinates. With no surface yet, x and y
  // keep their zeros and the reply is built from the point 0, 0.
  if (GdkWindow* surface = surface_of(window)) gdk_window_get_origin(surface, &x, &y);
  return json_value(physical_point(x, y, scale_of(GTK_WIDGET(window))));
}

Reply outer_position(ShellCall& call) {
  GtkWindow* window = call.caller.gtk_window();
  GdkRectangle frame{};
  // Frame extents include the title bar and borders added by the window manager, which is what
  // separates this from inner_position. The zeroed rectangle is the answer while there is no
  // surface.
  if (GdkWindow* surface = surface_of(window)) gdk_window_get_frame_extents(surface, &frame);
  return json_value(physical_point(frame.x, frame.y, scale_of(GTK_WIDGET(window))));
}

Reply inner_size(ShellCall& call) {
  GtkWindow* window = call.caller.gtk_window();
  int width = 0;
  int height = 0;
  // GTK tracks this size itself, so unlike outer_size it needs no surface and can answer before
  // the window is realized.
  gtk_window_get_size(window, &width, &height);
  return json_value(physical_extent(width, height, scale_of(GTK_WIDGET(window))));
}

Reply outer_size(ShellCall& call) {
  GtkWindow* window = call.caller.gtk_window();
  GdkRectangle frame{};
  if (GdkWindow* surface = surface_of(window)) gdk_window_get_frame_extents(surface, &frame);
  return json_value(physical_extent(frame.width, frame.height, scale_of(GTK_WIDGET(window))));
}

Reply scale_factor(ShellCall& call) {
  return json_value(scale_of(GTK_WIDGET(call.caller.gtk_window())));
}

Reply is_minimized(ShellCall& call) {
  return boolean((state_of(call.caller.gtk_window()) & GDK_WINDOW_STATE_ICONIFIED) != 0);
}

Reply is_fullscreen(ShellCall& call) {
  return boolean((state_of(call.caller.gtk_window()) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
}

Reply is_focused(ShellCall& call) {
  return boolean(gtk_window_is_active(call.caller.gtk_window()) != FALSE);
}

Reply is_decorated(ShellCall& call) {
  return boolean(gtk_window_get_decorated(call.caller.gtk_window()) != FALSE);
}

Reply is_resizable(ShellCall& call) {
  return boolean(gtk_window_get_resizable(call.caller.gtk_window()) != FALSE);
}

Reply is_visible(ShellCall& call) {
  // This is the widget's own shown flag, not whether the user can see the window: a minimized
  // window still counts as visible.
  return boolean(gtk_widget_get_visible(GTK_WIDGET(call.caller.gtk_window())) != FALSE);
}

Reply title(ShellCall& call) {
  const char* text = gtk_window_get_title(call.caller.gtk_window());
  return json_value(text == nullptr ? "" : text);
}

Reply theme(ShellCall& call) {
  return json_value(theme_name(call.caller.gtk_window()));
}

// A monitor as the page sees it. GTK 3 offers no connector name, so the name is the model the
// monitor reports, or its place in the display's list when it reports none.
nlohmann::json describe_monitor(GdkDisplay* display, GdkMonitor* monitor) {
  // Becomes JSON null, which is how the page learns that there is no such monitor.
  if (monitor == nullptr) return nullptr;
  std::string name;
  if (const char* model = gdk_monitor_get_model(monitor)) name = model;
  if (name.empty()) {
    const int count = gdk_display_get_n_monitors(display);
    for (int index = 0; index < count; ++index) {
      if (gdk_display_get_monitor(display, index) == monitor) {
        // Numbering starts at one, so the monitor at index 0 is called "Monitor 1". The number
        // follows the display's current order and can change when monitors are added or removed.
        name = "Monitor " + std::to_string(index + 1);
      }
    }
  }
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // Each inner pair starts with a string, so nlohmann::json builds an object here and not an array
  // of arrays. Position and size use this monitor's own scale, while the window queries use the
  // scale of the window.
  return {{"name", name},
          {"position", physical_point(area.x, area.y, scale)},
          {"size", physical_extent(area.width, area.height, scale)},
          {"scaleFactor", scale}};
}

GdkDisplay* display_of(GtkWindow* window) {
  return gtk_widget_get_display(GTK_WIDGET(window));
}

Reply current_monitor(ShellCall& call) {
  GtkWindow* window = call.caller.gtk_window();
  GdkDisplay* display = display_of(window);
  GdkWindow* surface = surface_of(window);
  GdkMonitor* monitor =
      surface == nullptr ? nullptr : gdk_display_get_monitor_at_window(display, surface);
  return json_value(describe_monitor(display, monitor));
}

Reply primary_monitor(ShellCall& call) {
  GdkDisplay* display = display_of(call.caller.gtk_window());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without RandR's primary output name none; the first monitor stands in for it, as
  // GTK's own placement of new windows does.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return json_value(describe_monitor(display, monitor));
}

Reply available_monitors(ShellCall& call) {
  GdkDisplay* display = display_of(call.caller.gtk_window());
  // Starting from an explicit array makes a display with no monitors answer [] and not null.
  nlohmann::json monitors = nlohmann::json::array();
  const int count = gdk_display_get_n_monitors(display);
  for (int index = 0; index < count; ++index) {
    monitors.push_back(describe_monitor(display, gdk_display_get_monitor(display, index)));
  }
  return json_value(monitors);
}

Reply cursor_position(ShellCall& call) {
  GtkWindow* window = call.caller.gtk_window();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display_of(window)));
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return json_value(physical_point(x, y, scale_of(GTK_WIDGET(window))));
}

Reply close(ShellCall& call) {
  // Acts like the title bar's close button: the window gets a delete event first, and a handler
  // for it can still keep the window open.
  gtk_window_close(call.caller.gtk_window());
  return done();
}

// The page asked for the change; a backend that cannot make it has nothing to report.
Reply set_decorations(ShellCall& call) {
  (void)call.caller.set_decorations(toggle(call.args));
  return done();
}

Reply set_shadow(ShellCall& call) {
  (void)call.caller.set_shadow(toggle(call.args));
  return done();
}

// Opener ------------------------------------------------------------------------------------

Reply open_url_in_default_app(ShellCall& call) {
  const std::string url = text(call.args, "url");
  // The opener may only hand web, mail and telephone addresses to other applications.
  const bool permitted = url.starts_with("http://") || url.starts_with("https://") ||
                         url.starts_with("mailto:") || url.starts_with("tel:");
  if (!permitted) return Reply::message("Not allowed to open url " + url);
  return outcome(open_url(url));
}

Reply reveal_item_in_dir(ShellCall& call) {
  return outcome(reveal_item(text(call.args, "path")));
}

// Events ------------------------------------------------------------------------------------

Reply emit(ShellCall& call) {
  // The arguments go on unparsed, and the event hub decides the reply. Only the reach differs from
  // emit_to.
  return call.events.emit_from_page(EmitReach::every_window, call.args);
}

Reply emit_to(ShellCall& call) {
  return call.events.emit_from_page(EmitReach::one_window, call.args);
}

// Process -----------------------------------------------------------------------------------

Reply exit_process(ShellCall& call) {
  const auto& args = call.args;
  // A "code" of 3 gives status 3; a string, a fraction such as 3.5 or no code at all gives 0. The
  // status is stored before the loop is told to quit, so it is in place when gtk_main returns.
  // That happens only after this handler has finished, so the reply is still produced.
  call.exit.status = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                         ? args["code"].get<int>()
                         : 0;
  gtk_main_quit();
  return done();
}

Reply restart_process(ShellCall& call) {
  call.exit.restart = true;
  gtk_main_quit();
  return done();
}

// A handler can be reached only through a row here. Names must stay unique, since the lookup stops
// at the first match and a second row with the same name would never run.
const ShellOperation kOperations[] = {
    {"window.start_dragging", start_dragging},
    {"window.minimize", minimize},
    {"window.maximize", maximize},
    {"window.unmaximize", unmaximize},
    {"window.toggle_maximize", toggle_maximize},
    {"window.is_maximized", is_maximized},
    {"window.close", close},
    {"window.inner_position", inner_position},
    {"window.outer_position", outer_position},
    {"window.inner_size", inner_size},
    {"window.outer_size", outer_size},
    {"window.scale_factor", scale_factor},
    {"window.is_minimized", is_minimized},
    {"window.is_fullscreen", is_fullscreen},
    {"window.is_focused", is_focused},
    {"window.is_decorated", is_decorated},
    {"window.is_resizable", is_resizable},
    {"window.is_visible", is_visible},
    {"window.title", title},
    {"window.theme", theme},
    {"window.current_monitor", current_monitor},
    {"window.primary_monitor", primary_monitor},
    {"window.available_monitors", available_monitors},
    {"window.cursor_position", cursor_position},
    {"window.set_decorations", set_decorations},
    {"window.set_shadow", set_shadow},
    {"opener.open_url", open_url_in_default_app},
    {"opener.reveal_item_in_dir", reveal_item_in_dir},
    {"event.emit", emit},
    {"event.emit_to", emit_to},
    {"process.exit", exit_process},
    {"process.restart", restart_process},
};

}  // namespace

std::string theme_name(GtkWindow* window) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(window));
  gboolean prefer_dark = FALSE;
  OwnedString name;
  {
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    // g_object_get returns a newly allocated copy of the string, so it is handed to an owner
    // straight away. The view taken below points into that owner, which must live until the suffix
    // tests are done.
    name = OwnedString(theme);
  }
  // Dark variants of a theme are named "<theme>-dark" or "<theme>:dark" by convention.
  const std::string_view theme = name ? std::string_view(name.get()) : std::string_view();
  const bool dark_theme = theme.ends_with("-dark") || theme.ends_with(":dark") ||
                          theme.ends_with("-Dark") || theme.ends_with(":Dark");
  // Either sign is enough: "Adwaita" with the dark preference set is dark, and so is
  // "Adwaita-dark" without it. Only the two spellings of the suffix tested above count.
  return prefer_dark || dark_theme ? "dark" : "light";
}

// The span points into a table with static lifetime, so callers may keep it.
std::span<const ShellOperation> shell_operation_table() {
  return kOperations;
}

Reply run_shell_operation(std::string_view name, std::string_view body, WebviewWindow& caller,
                          ProcessExit& exit, WindowEvents& events) {
  const auto found = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&](const ShellOperation& row) { return row.name == name; });
  // The name is checked before the body is parsed, so an unknown command is reported as such even
  // when its body is malformed.
  if (found == std::end(kOperations)) return unknown_command(name);
  const auto args = json_scan::parse_arguments(body);
  if (!args) return Reply::message(args.error());
  // The call and the parsed arguments live on this stack frame. Handlers run synchronously and
  // must not keep a reference to either after returning.
  ShellCall call{caller, *args, exit, events};
  return found->run(call);
}

}  // namespace vossel::gtk
