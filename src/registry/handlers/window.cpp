#include "registry/handlers/window.h"

#include <algorithm>
#include <string>

#include "commands/window_state.h"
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

Reply window_set_fullscreen(Call& call) {
  return answer(and_then(decode_style_args(call.args), [&](StyleArgs args) -> Result<void> {
    call.page.windows.set_fullscreen(caller(call),
                                     args.value ? config::Toggle::on : config::Toggle::off);
    return {};
  }));
}

Result<TitleArgs> decode_title_args(ArgsReader& args) {
  auto title = args.operation_text("title");
  if (!title) return title.failure();
  if (title->size() > kMaxWindowTitle) {
    return args.refuse("title", "must be at most " + std::to_string(kMaxWindowTitle) + " bytes");
  }
  const bool control = std::any_of(title->begin(), title->end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
  });
  if (control) return args.refuse("title", "must not hold control characters");
  return TitleArgs{std::move(*title)};
}

Result<SizeArgs> decode_size_args(ArgsReader& args) {
  static const std::string kWanted =
      "a whole number from 1 to " + std::to_string(window_state::kMaxExtent);
  const WholeNumber rule{1, window_state::kMaxExtent, kWanted};
  auto size = args.object("size");
  if (!size) return size.failure();
  auto width = size->whole_number("width", rule);
  if (!width) return width.failure();
  auto height = size->whole_number("height", rule);
  if (!height) return height.failure();
  return SizeArgs{{static_cast<int>(*width), static_cast<int>(*height)}};
}

Result<PositionArgs> decode_position_args(ArgsReader& args) {
  static const std::string kWanted = "a whole number from -" +
                                     std::to_string(window_state::kMaxCoordinate) + " to " +
                                     std::to_string(window_state::kMaxCoordinate);
  const WholeNumber rule{-window_state::kMaxCoordinate, window_state::kMaxCoordinate, kWanted};
  auto position = args.object("position");
  if (!position) return position.failure();
  auto x = position->whole_number("x", rule);
  if (!x) return x.failure();
  auto y = position->whole_number("y", rule);
  if (!y) return y.failure();
  return PositionArgs{{static_cast<int>(*x), static_cast<int>(*y)}};
}

Reply window_set_title(Call& call) {
  return answer(and_then(decode_title_args(call.args), [&](TitleArgs args) -> Result<void> {
    call.page.windows.set_title(caller(call), args.title);
    return {};
  }));
}

Reply window_set_size(Call& call) {
  return answer(and_then(decode_size_args(call.args), [&](SizeArgs args) -> Result<void> {
    call.page.windows.set_size(caller(call), args.size);
    return {};
  }));
}

Reply window_set_position(Call& call) {
  return answer(and_then(decode_position_args(call.args), [&](PositionArgs args) -> Result<void> {
    call.page.windows.set_position(caller(call), args.position);
    return {};
  }));
}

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
