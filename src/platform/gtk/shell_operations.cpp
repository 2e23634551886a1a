#include "platform/gtk/shell_operations.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "platform/gtk/services.h"

namespace vossel::gtk {
namespace {

bool flag(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string text(const nlohmann::json& args, const char* key) {
  return args.is_object() && args.contains(key) && args[key].is_string()
             ? args[key].get<std::string>()
             : "";
}

config::Toggle toggle(const nlohmann::json& args) {
  return flag(args, "value") ? config::Toggle::on : config::Toggle::off;
}

Reply done() {
  return Reply::value("null");
}

Reply outcome(const Result<void>& result) {
  return result ? done() : Reply::message(result.error());
}

// Window ------------------------------------------------------------------------------------

Reply start_dragging(ShellCall& call) {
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

Reply close(ShellCall& call) {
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

// Process -----------------------------------------------------------------------------------

Reply exit_process(ShellCall& call) {
  const auto& args = call.args;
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

const ShellOperation kOperations[] = {
    {"window.start_dragging", start_dragging},
    {"window.minimize", minimize},
    {"window.maximize", maximize},
    {"window.unmaximize", unmaximize},
    {"window.toggle_maximize", toggle_maximize},
    {"window.is_maximized", is_maximized},
    {"window.close", close},
    {"window.set_decorations", set_decorations},
    {"window.set_shadow", set_shadow},
    {"opener.open_url", open_url_in_default_app},
    {"opener.reveal_item_in_dir", reveal_item_in_dir},
    {"process.exit", exit_process},
    {"process.restart", restart_process},
};

}  // namespace

std::span<const ShellOperation> shell_operation_table() {
  return kOperations;
}

Reply run_shell_operation(std::string_view name, std::string_view body, WebviewWindow& caller,
                          ProcessExit& exit) {
  const auto found = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&](const ShellOperation& row) { return row.name == name; });
  if (found == std::end(kOperations)) return unknown_command(name);
  const auto args = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  ShellCall call{caller, args, exit};
  return found->run(call);
}

}  // namespace vossel::gtk
