#pragma once
// The facilities' page operations that the shell itself answers (window, opener, process),
// one row per operation, the way the command table lists the commands.

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/invocation.h"
#include "backends/gtk/webview_window.h"
#include "backends/gtk/window_events.h"

namespace vossel::gtk {

// How the main loop should end once an operation has asked it to.
struct ProcessExit {
  int status = 0;
  bool restart = false;
};

// One call of an operation, on the main thread: the window it came from, its argument object
// (anything else reads as empty), the process's way out and the pages' event streams.
struct ShellCall {
  WebviewWindow& caller;
  const nlohmann::json& args;
  ProcessExit& exit;
  WindowEvents& events;
};

struct ShellOperation {
  std::string_view name;  // "<facility>.<operation>", as the page's path names it
  Reply (*run)(ShellCall& call);
};

std::span<const ShellOperation> shell_operation_table();

// "dark" when GTK is asked for a dark variant or its theme is one, else "light". Main thread.
std::string theme_name(GtkWindow* window);

// Runs the operation named "<facility>.<operation>" with the request body as its arguments;
// a name not in the table gets unknown_command().
Reply run_shell_operation(std::string_view name, std::string_view body, WebviewWindow& caller,
                          ProcessExit& exit, WindowEvents& events);

}  // namespace vossel::gtk
