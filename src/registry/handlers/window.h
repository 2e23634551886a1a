#pragma once
// The calling window and its webview: what the window system does to it and tells of it. Most
// operations are one of four shapes (an action, a flag, a point, an extent) and the table names
// the shape with its value directly.

#include <cstddef>
#include <optional>
#include <string>

#include "registry/call.h"

namespace vossel::handlers {

// {"x", "y"} and {"width", "height"}, in physical pixels.
void write_point(JsonWriter& json, platform::Point point);
void write_extent(JsonWriter& json, platform::Extent extent);

template <platform::WindowAction action>
Reply act(Call& call) {
  call.page.windows.act(caller(call), action);
  return done();
}

template <platform::WindowFlag flag>
Reply flag_of(Call& call) {
  return boolean(call.page.windows.flag(caller(call), flag));
}

template <platform::WindowPoint point>
Reply point_of(Call& call) {
  const platform::Point at = call.page.windows.point(caller(call), point);
  return written([&](JsonWriter& json) { write_point(json, at); });
}

template <platform::WindowExtent extent>
Reply extent_of(Call& call) {
  const platform::Extent size = call.page.windows.extent(caller(call), extent);
  return written([&](JsonWriter& json) { write_extent(json, size); });
}

// `value`: whether the style is on; absent or null is off.
struct StyleArgs {
  bool value;
};
Result<StyleArgs> decode_style_args(ArgsReader& args);

template <platform::WindowStyle style>
Reply set_style(Call& call);

extern template Reply set_style<platform::WindowStyle::decorations>(Call& call);
extern template Reply set_style<platform::WindowStyle::shadow>(Call& call);

// `value`, as for the styles: whether the window fills its screen.
Reply window_set_fullscreen(Call& call);

// The longest title a page may give the window, in bytes of UTF-8: "key title must be at most
// 1024 bytes". A title is shown in one line of the window manager's lists, so control characters
// are refused too ("key title must not hold control characters"); an empty title is a title.
inline constexpr std::size_t kMaxWindowTitle = 1024;

struct TitleArgs {
  std::string title;
};
Result<TitleArgs> decode_title_args(ArgsReader& args);

// `size`: {width, height} of the window's content in physical pixels, each a whole number from 1
// to window_state::kMaxExtent ("key size.width must be a whole number from 1 to 32767"). A size
// below the window's minimum is not refused: the window system keeps the window at its minimum,
// as it does when the user drags an edge.
struct SizeArgs {
  platform::Extent size;
};
Result<SizeArgs> decode_size_args(ArgsReader& args);

// `position`: {x, y} of the window's top-left corner on the screen in physical pixels, each a
// whole number of at most window_state::kMaxCoordinate either way ("key position.x must be a
// whole number from -32767 to 32767").
struct PositionArgs {
  platform::Point position;
};
Result<PositionArgs> decode_position_args(ArgsReader& args);

Reply window_set_title(Call& call);
Reply window_set_size(Call& call);
Reply window_set_position(Call& call);

// The monitor the window is on, or the primary one; null when the window system names none.
template <platform::WindowMonitor which>
Reply monitor_of(Call& call);

extern template Reply monitor_of<platform::WindowMonitor::current>(Call& call);
extern template Reply monitor_of<platform::WindowMonitor::primary>(Call& call);

Reply window_scale_factor(Call& call);
Reply window_title(Call& call);
Reply window_theme(Call& call);
Reply window_available_monitors(Call& call);

Reply webview_list(Call& call);
Reply webview_toggle_devtools(Call& call);
Reply webview_is_devtools_open(Call& call);

}  // namespace vossel::handlers
