#include "registry/handlers/window.h"

#include <string>

#include "config/developer_tools.h"

namespace vossel::handlers {
namespace {

void write_monitor(JsonWriter& json, const std::optional<platform::Monitor>& monitor) {
  if (!monitor) {
    json.null();
    return;
  }
  json.begin_object().key("name").string(text::lossy_utf8(monitor->name));
  write_point(json.key("position"), monitor->position);
  write_extent(json.key("size"), monitor->size);
  json.key("scaleFactor").integer(monitor->scale_factor).end_object();
}

}  // namespace

void write_point(JsonWriter& json, platform::Point point) {
  json.begin_object().key("x").integer(point.x).key("y").integer(point.y).end_object();
}

void write_extent(JsonWriter& json, platform::Extent extent) {
  json.begin_object()
      .key("width")
      .integer(extent.width)
      .key("height")
      .integer(extent.height)
      .end_object();
}

Result<StyleArgs> decode_style_args(ArgsReader& args) {
  auto value = args.optional_flag("value");
  if (!value) return value.failure();
  return StyleArgs{value->value_or(false)};
}

template <platform::WindowStyle style>
Reply set_style(Call& call) {
  return answer(and_then(decode_style_args(call.args), [&](StyleArgs args) -> Result<void> {
    call.page.windows.set_style(caller(call), style,
                                args.value ? config::Toggle::on : config::Toggle::off);
    return {};
  }));
}

template Reply set_style<platform::WindowStyle::decorations>(Call& call);
template Reply set_style<platform::WindowStyle::shadow>(Call& call);

template <platform::WindowMonitor which>
Reply monitor_of(Call& call) {
  const auto monitor = call.page.windows.monitor(caller(call), which);
  return written([&](JsonWriter& json) { write_monitor(json, monitor); });
}

template Reply monitor_of<platform::WindowMonitor::current>(Call& call);
template Reply monitor_of<platform::WindowMonitor::primary>(Call& call);

Reply window_scale_factor(Call& call) {
  return number(call.page.windows.scale_factor(caller(call)));
}

Reply window_title(Call& call) {
  return text(call.page.windows.title(caller(call)));
}

Reply window_theme(Call& call) {
  return text(call.page.windows.theme(caller(call)));
}

Reply window_available_monitors(Call& call) {
  const auto monitors = call.page.windows.monitors(caller(call));
  return written([&](JsonWriter& json) {
    json.begin_array();
    for (const auto& monitor : monitors) write_monitor(json, monitor);
    json.end_array();
  });
}

// Each window holds one webview under the window's label. A webview's address is left out: it
// may carry what its page put in it (a session token in a query, say), and listing webviews is
// no licence to read another page's address; a page knows its own from its location.
Reply webview_list(Call& call) {
  const auto labels = call.page.windows.window_labels();
  return written([&](JsonWriter& json) {
    json.begin_array();
    for (const auto& label : labels) {
      const std::string shown = text::lossy_utf8(label);
      json.begin_object().key("label").string(shown).key("windowLabel").string(shown).end_object();
    }
    json.end_array();
  });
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
