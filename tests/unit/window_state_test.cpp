// The window's placement across runs: what a saved file may hold, where a saved placement opens
// on the monitors there are now, and the file on disk.
#include "commands/window_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace vossel {
namespace window_state {

// Figures, not bytes, in a failure's message.
void PrintTo(const Rect& rect, std::ostream* out) {
  *out << "{" << rect.x << ", " << rect.y << ", " << rect.width << " x " << rect.height << "}";
}

}  // namespace window_state
namespace {

using config::Toggle;
using window_state::Placement;
using window_state::Rect;

// Both tests of place pass this same floor, so the expected frames in their tables depend on it: a
// saved 200 x 100 is expected back as 960 x 640.
constexpr window_state::MinimumSize kMinimum{960, 640};
// With no panel and its origin at 0,0, the furthest a 1000 x 700 window can start here is x = 1920
// - 1000 = 920 and y = 1080 - 700 = 380, the figures that recur in the expected frames.
const std::vector<Rect> kOneScreen = {{0, 0, 1920, 1080}};

// One bad field refuses the whole text; nothing is defaulted or clamped into range. The rows on
// either side of a limit fix it: x accepts -32767 and refuses -32768, width accepts 32767 and
// refuses 32768, and a height of 1 passes where 0 does not. Key order is free and an unknown key
// is ignored.
TEST(WindowStateFile, OnlyWhatTheAppWritesIsReadBack) {
  const std::optional<Placement> none;
  const struct {
    const char* name;
    std::string text;
    // Empty where the text must be refused. Bad input has to come back as an empty optional, since
    // an exception out of from_json would fail the test.
    std::optional<Placement> read;
  } cases[] = {
      {"as written", R"({"x":50,"y":40,"width":1000,"height":700,"maximized":false})",
       Placement{{50, 40, 1000, 700}, Toggle::off}},
      {"maximized, keys in another order, another key besides",
       R"({"maximized":true,"height":700,"width":1000,"y":-40,"x":-50,"monitor":"left"})",
       Placement{{-50, -40, 1000, 700}, Toggle::on}},
      {"at the bounds", R"({"x":-32767,"y":32767,"width":32767,"height":1,"maximized":false})",
       Placement{{-32767, 32767, 32767, 1}, Toggle::off}},
      {"empty", "", none},
      {"not JSON", "window at 50,40", none},
      {"cut short", R"({"x":50,"y":40,"width":1000,"hei)", none},
      {"an array", "[50,40,1000,700,false]", none},
      {"null", "null", none},
      {"a figure missing", R"({"x":50,"y":40,"width":1000,"maximized":false})", none},
      {"maximized missing", R"({"x":50,"y":40,"width":1000,"height":700})", none},
      {"maximized not a boolean", R"({"x":50,"y":40,"width":1000,"height":700,"maximized":1})",
       none},
      {"a fraction", R"({"x":50.5,"y":40,"width":1000,"height":700,"maximized":false})", none},
      {"an exponent", R"({"x":5e1,"y":40,"width":1000,"height":700,"maximized":false})", none},
      {"a text", R"({"x":"50","y":40,"width":1000,"height":700,"maximized":false})", none},
      {"null figure", R"({"x":null,"y":40,"width":1000,"height":700,"maximized":false})", none},
      {"NaN written out", R"({"x":NaN,"y":40,"width":1000,"height":700,"maximized":false})", none},
      {"infinite", R"({"x":1e999,"y":40,"width":1000,"height":700,"maximized":false})", none},
      {"negative width", R"({"x":50,"y":40,"width":-1000,"height":700,"maximized":false})", none},
      {"zero height", R"({"x":50,"y":40,"width":1000,"height":0,"maximized":false})", none},
      {"huge width", R"({"x":50,"y":40,"width":32768,"height":700,"maximized":false})", none},
      {"beyond 64 bits",
       R"({"x":18446744073709551616,"y":40,"width":1000,"height":700,"maximized":false})", none},
      {"past the coordinate bound",
       R"({"x":-32768,"y":40,"width":1000,"height":700,"maximized":false})", none},
      {"an unsigned beyond int64",
       R"({"x":50,"y":40,"width":9223372036854775808,"height":700,"maximized":false})", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_state::from_json(c.text), c.read) << c.name;
  }
}

// The two placements differ in both toggle values and in the sign of the position, so a writer
// that dropped a minus sign or the maximized flag would be caught.
TEST(WindowStateFile, WhatIsWrittenReadsBackTheSame) {
  for (const Placement& placement : {Placement{{50, 40, 1000, 700}, Toggle::off},
                                     Placement{{-1920, -5, 960, 640}, Toggle::on}}) {
    EXPECT_EQ(window_state::from_json(window_state::to_json(placement)), placement);
  }
}

// The size is settled before the position. On an 800 x 600 area, 1000 x 700 would shrink to 800 x
// 600, but the minimum lifts it to 960 x 640, even though it then overhangs. The position is then
// pulled inside the chosen area: on the second monitor, which ends at 1366 + 2560 = 3926, a 1200
// wide window at x = 3000 moves to 2726.
TEST(WindowStatePlacement, TheWindowOpensWhollyOnAWorkAreaAndNeverBelowItsMinimum) {
  // A laptop's screen with a panel on top, and a larger monitor to its right, lower down.
  const std::vector<Rect> two = {{0, 32, 1366, 736}, {1366, 200, 2560, 1440}};
  const struct {
    const char* name;
    Rect saved;
    // The area sharing most with the saved frame is chosen. For the window at 1000,300 the first
    // shares 366 x 468 and the second 634 x 700, so x rises to 1366. With no overlap the nearest
    // is taken: from -2000,100 that is the first, whose lowest start for a height of 700 is 32 +
    // 736 - 700 = 68.
    std::vector<Rect> areas;
    // Empty when no area has a positive size, whether the list itself is empty or holds only
    // degenerate rectangles.
    std::optional<Rect> opened;
  } cases[] = {
      {"where it was", {50, 40, 1000, 700}, kOneScreen, Rect{50, 40, 1000, 700}},
      {"below the minimum: raised to it", {50, 40, 200, 100}, kOneScreen, Rect{50, 40, 960, 640}},
      {"off the right edge: pulled back",
       {1800, 40, 1000, 700},
       kOneScreen,
       Rect{920, 40, 1000, 700}},
      {"off every screen far away: brought onto the nearest",
       {30000, 30000, 1000, 700},
       kOneScreen,
       Rect{920, 380, 1000, 700}},
      {"above and left of every screen",
       {-5000, -3000, 1000, 700},
       kOneScreen,
       Rect{0, 0, 1000, 700}},
      {"larger than the screen: shrunk to it",
       {0, 0, 4000, 3000},
       kOneScreen,
       Rect{0, 0, 1920, 1080}},
      {"under the panel: moved below it", {100, 0, 1000, 700}, two, Rect{100, 32, 1000, 700}},
      {"mostly on the second monitor: stays there",
       {3000, 300, 1200, 800},
       two,
       Rect{2726, 300, 1200, 800}},
      {"across both: the one holding most of it",
       {1000, 300, 1000, 700},
       two,
       Rect{1366, 300, 1000, 700}},
      {"taller than a small screen: the minimum wins",
       {0, 0, 1000, 700},
       {{0, 0, 800, 600}},
       Rect{0, 0, 960, 640}},
      {"the monitor it was on is gone: onto the nearest",
       {-2000, 100, 1000, 700},
       two,
       Rect{0, 68, 1000, 700}},
      {"no monitors", {50, 40, 1000, 700}, {}, std::nullopt},
      {"only empty work areas",
       {50, 40, 1000, 700},
       {{0, 0, 0, 0}, {0, 0, 1920, -1}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto opened = window_state::place({c.saved, Toggle::off}, c.areas, kMinimum);
    // Must come before the dereference of c.opened below: once both sides agree, a filled result
    // implies a filled expectation. A mismatch ends the test, so later rows are not run.
    ASSERT_EQ(opened.has_value(), c.opened.has_value()) << c.name;
    if (opened) {
      EXPECT_EQ(opened->frame, *c.opened) << c.name;
    }
  }
}

// The frame is corrected just as for a normal window, x going from 3000 to 920, and is not
// replaced by the full screen size; the flag travels beside it unchanged.
TEST(WindowStatePlacement, AMaximizedWindowStaysMaximizedOverItsRestoredFrame) {
  const auto opened =
      window_state::place({{3000, 40, 1000, 700}, Toggle::on}, kOneScreen, kMinimum);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (Placement{{920, 40, 1000, 700}, Toggle::on}));
}

// The steps build on one folder and their order matters: no file, a good file, damaged contents,
// then a directory under the file's name.
TEST(WindowStateFolder, ASavedPlacementIsLoadedAndADamagedFileMeansNone) {
  testing::TempDir folder;
  EXPECT_EQ(window_state::load(folder.path()), std::nullopt) << "no file yet";

  const Placement placement{{50, 40, 1000, 700}, Toggle::on};
  ASSERT_TRUE(window_state::save(folder.path(), placement));
  EXPECT_EQ(window_state::load(folder.path()), placement);
  // Nothing but the file is left in the folder: no temporary beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  // Comparing the whole list also pins the file name, which the damaged cases below rely on to
  // overwrite the very file that load reads.
  EXPECT_EQ(names, std::vector<std::string>{"window-state.json"});

  const auto file = folder.path() / "window-state.json";
  const struct {
    const char* name;
    // A std::string built with an explicit length keeps its NUL bytes, so all 64 zeros reach the
    // disk.
    std::string bytes;
  } damaged[] = {
      {"cut short", window_state::to_json(placement).substr(0, 20)},
      {"zeros from a lost write", std::string(64, '\0')},
      {"a placement padded past the file bound",
       window_state::to_json(placement) + std::string(window_state::kMaxFileBytes, ' ')},
  };
  // In the padded case the text starts with a complete placement and JSON allows trailing spaces,
  // so it is the size, kMaxFileBytes plus the JSON's own length, that must cause the refusal.
  for (const auto& d : damaged) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it. Truncating keeps the previous case's bytes from trailing behind
    // shorter ones.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << d.bytes;
    EXPECT_EQ(window_state::load(folder.path()), std::nullopt) << d.name;
  }

  // The regular file has to go first, as a directory cannot be created under a name already taken.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(window_state::load(folder.path()), std::nullopt) << "a folder in its place";
  // An unwritable target is reported through the return value, not by an exception.
  EXPECT_FALSE(window_state::save(folder.path(), placement)) << "a folder in its place";
}

}  // namespace
}  // namespace vossel
