#include "backends/gtk/webview_operations.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "config/developer_tools.h"
#include "backends/gtk/physical_pixels.h"

namespace vossel::gtk {
namespace {

struct WebviewCall {
  WebviewWindow& caller;
  const WindowList& windows;
};

Reply json_value(const nlohmann::json& value) {
  return Reply::value(value.dump());
}

// Each window holds one webview under the window's label. A webview's address is left out: it
// may carry what its page put in it (a session token in a query, say), and listing webviews is
// no licence to read another page's address; a page knows its own from its location.
Reply list(WebviewCall& call) {
  nlohmann::json webviews = nlohmann::json::array();
  for (const auto& window : call.windows.all()) {
    webviews.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
  }
  return json_value(webviews);
}

// Where the webview's top-left corner sits inside its window's content.
Reply position(WebviewCall& call) {
  GtkWidget* webview = GTK_WIDGET(call.caller.webview());
  int x = 0;
  int y = 0;
  gtk_widget_translate_coordinates(webview, GTK_WIDGET(call.caller.gtk_window()), 0, 0, &x, &y);
  return json_value(physical_point(x, y, scale_of(webview)));
}

Reply size(WebviewCall& call) {
  GtkWidget* webview = GTK_WIDGET(call.caller.webview());
  return json_value(physical_extent(gtk_widget_get_allocated_width(webview),
                                    gtk_widget_get_allocated_height(webview), scale_of(webview)));
}

bool developer_tools_allowed(WebKitWebView* webview) {
  // The window was made with WebKit's developer extras only when the tools are allowed.
  return webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(webview)) !=
         FALSE;
}

// The inspector's own webview exists from the moment it is shown until it is closed.
bool developer_tools_open(WebKitWebView* webview) {
  return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(webview)) != nullptr;
}

// Opens the inspector when it is closed and closes it when it is open; answers whether it is
// open now.
Reply toggle_developer_tools(WebviewCall& call) {
  WebKitWebView* webview = call.caller.webview();
  if (!developer_tools_allowed(webview)) {
    return Reply::message("The developer tools are turned off; start the app with " +
                          std::string(config::kDeveloperToolsSwitch) + " to use them");
  }
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(webview);
  if (developer_tools_open(webview)) {
    webkit_web_inspector_close(inspector);
  } else {
    webkit_web_inspector_show(inspector);
  }
  return Reply::value(developer_tools_open(webview) ? "true" : "false");
}

Reply is_developer_tools_open(WebviewCall& call) {
  return Reply::value(developer_tools_open(call.caller.webview()) ? "true" : "false");
}

struct WebviewOperation {
  std::string_view name;
  Reply (*run)(WebviewCall& call);
};

const WebviewOperation kOperations[] = {
    {"webview.list", list},
    {"webview.position", position},
    {"webview.size", size},
    {"webview.toggle_devtools", toggle_developer_tools},
    {"webview.is_devtools_open", is_developer_tools_open},
};

const WebviewOperation* find(std::string_view name) {
  const auto found = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&](const WebviewOperation& row) { return row.name == name; });
  return found == std::end(kOperations) ? nullptr : found;
}

}  // namespace

bool is_webview_operation(std::string_view name) {
  return find(name) != nullptr;
}

Reply run_webview_operation(std::string_view name, WebviewWindow& caller,
                            const WindowList& windows) {
  const WebviewOperation* operation = find(name);
  if (operation == nullptr) return unknown_command(name);
  WebviewCall call{caller, windows};
  return operation->run(call);
}

}  // namespace vossel::gtk
