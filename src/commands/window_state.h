#pragma once
// The window's placement kept from one run to the next: its size, its position and whether it was
// maximized, in "window-state.json" of the app's data folder. The rules live here, without a
// window: a saved placement is read tolerantly (a damaged, foreign or hostile file means the
// default placement, never a failure) and placed back only where the user can reach it, on a
// monitor's work area and never below the window's minimum size. The shell only reads the
// monitors, applies the result and hands the placement over when the window closes.
//
// Every figure here is in logical pixels, the unit in which the window system places windows and
// reports work areas, so that a placement saved at one scale factor opens right at another.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/app_context.h"

namespace vossel::window_state {

// The file's name in the data folder, beside the settings file.
inline constexpr std::string_view kFileName = "window-state.json";

// A file longer than this is no placement this app wrote (one is under a hundred bytes) and is
// not read at all.
inline constexpr std::size_t kMaxFileBytes = 4 * 1024;

// The largest width or height, and the largest distance of a position from the screen's origin
// either way, that a placement may hold: X11 keeps window geometry in 16 bits.
inline constexpr int kMaxExtent = 32767;
inline constexpr int kMaxCoordinate = 32767;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Placement {
  // The window's frame while neither maximized nor full screen: where it returns to when the
  // user restores it.
  Rect frame;
  config::Toggle maximized = config::Toggle::off;
  friend bool operator==(const Placement&, const Placement&) = default;
};

struct MinimumSize {
  int width = 0;
  int height = 0;
};

// The file's text: {"x", "y", "width", "height", "maximized"}.
std::string to_json(const Placement& placement);

// The placement a file's text holds, or nullopt for anything this app would not have written:
// text that is no JSON object, a figure missing or not a whole number (a fraction, a text, a
// number written with an exponent), a size of zero or less, and any figure beyond the bounds
// above. Keys that are not read are ignored.
std::optional<Placement> from_json(std::string_view text);

// Where the window opens: the saved frame made at least `minimum` and at most the size of the
// work area it is put on, then moved wholly onto that work area. The work area is the one that
// holds most of the saved frame, or, when the frame is off every one of them, the one nearest to
// it. nullopt when there is no work area at all (the window then opens in its default place).
// A work area with no width or height counts as none.
std::optional<Placement> place(const Placement& saved, std::span<const Rect> work_areas,
                               MinimumSize minimum);

// The saved placement in `data_dir`, or nullopt when there is none or it cannot be read.
std::optional<Placement> load(const std::filesystem::path& data_dir);

// Writes the placement into `data_dir` so that a crash halfway leaves the old file or the new
// one, never a part.
Result<void> save(const std::filesystem::path& data_dir, const Placement& placement);

}  // namespace vossel::window_state
