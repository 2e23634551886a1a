#include "registry/handlers/window.h"

#include <string>

#include "config/developer_tools.h"

namespace vossel::handlers {
namespace {

nlohmann::json monitor_json(const std::optional<platform::Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name},
          {"position", point_json(monitor->position)},
          {"size", extent_json(monitor->size)},
          {"scaleFactor", monitor->scale_factor}};
}

}  // namespace

nlohmann::json point_json(platform::Point point) {
  return {{"x", point.x}, {"y", point.y}};
}

nlohmann::json extent_json(platform::Extent extent) {
  return {{"width", extent.width}, {"height", extent.height}};
}

template <platform::WindowStyle style>
Reply set_style(Call& call) {
  auto value = call.args.optional_flag("value");
  if (!value) return refuse(value.failure());
  call.page.windows.set_style(caller(call), style,
                              value->value_or(false) ? config::Toggle::on : config::Toggle::off);
  return done();
}

template Reply set_style<platform::WindowStyle::decorations>(Call& call);
template Reply set_style<platform::WindowStyle::shadow>(Call& call);

template <platform::WindowMonitor which>
Reply monitor_of(Call& call) {
  return json_reply(monitor_json(call.page.windows.monitor(caller(call), which)));
}

template Reply monitor_of<platform::WindowMonitor::current>(Call& call);
template Reply monitor_of<platform::WindowMonitor::primary>(Call& call);

Reply window_scale_factor(Call& call) {
  return json_reply(call.page.windows.scale_factor(caller(call)));
}

Reply window_title(Call& call) {
  return json_reply(call.page.windows.title(caller(call)));
}

Reply window_theme(Call& call) {
  return json_reply(call.page.windows.theme(caller(call)));
}

Reply window_available_monitors(Call& call) {
  nlohmann::json monitors = nlohmann::json::array();
  for (const auto& monitor : call.page.windows.monitors(caller(call))) {
    monitors.push_back(monitor_json(monitor));
  }
  return json_reply(monitors);
}

// Each window holds one webview under the window's label. A webview's address is left out: it
// may carry what its page put in it (a session token in a query, say), and listing webviews is
// no licence to read another page's address; a page knows its own from its location.
Reply webview_list(Call& call) {
  nlohmann::json webviews = nlohmann::json::array();
  for (const auto& label : call.page.windows.window_labels()) {
    webviews.push_back({{"label", label}, {"windowLabel", label}});
  }
  return json_reply(webviews);
}

// Opens the inspector when it is closed and closes it when it is open; answers whether it is
// open now.
Reply webview_toggle_devtools(Call& call) {
  platform::DeveloperTools& tools = call.page.developer_tools;
  if (!tools.allowed(caller(call))) {
    return Reply::message("The developer tools are turned off; start the app with " +
                          std::string(config::kDeveloperToolsSwitch) + " to use them");
  }
  tools.toggle(caller(call));
  return boolean(tools.is_open(caller(call)));
}

Reply webview_is_devtools_open(Call& call) {
  return boolean(call.page.developer_tools.is_open(caller(call)));
}

}  // namespace vossel::handlers
