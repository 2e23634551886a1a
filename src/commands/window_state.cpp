/*
 * Converts a window placement to JSON text and back, and works out where a saved one may open on
 * the monitors present now. On the way in, load hands the file's bytes to from_json, which gives
 * up on the whole placement as soon as one figure fails; on the way out, save writes what to_json
 * makes. place touches no file: it picks one work area, fits the size to it, and only then the
 * position, which depends on that size. Nothing is kept between calls.
 */
#include "commands/window_state.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/file_system.h"

namespace vossel::window_state {
namespace {

using Wide = std::int64_t;

std::optional<int> figure(const nlohmann::json& object, const char* key, Wide least, Wide most) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return std::nullopt;
  // Integers from 0 up are kept unsigned; any above the signed range is out of bounds anyway.
  if (found->is_number_unsigned() &&
      found->get<std::uint64_t>() > static_cast<std::uint64_t>(most)) {
    return std::nullopt;
  }
  // Reached only by values that fit the signed type. The cast to int below is sound because both
  // callers' bounds fit an int.
  const Wide value = found->get<Wide>();
  if (value < least || value > most) return std::nullopt;
  return static_cast<int>(value);
}

// The shared area, 0 when the rectangles only touch. Edges are added as 64-bit values, so x +
// width cannot overflow an int.
Wide overlap(const Rect& a, const Rect& b) {
  const Wide left = std::max<Wide>(a.x, b.x);
  const Wide right = std::min<Wide>(Wide{a.x} + a.width, Wide{b.x} + b.width);
  const Wide top = std::max<Wide>(a.y, b.y);
  const Wide bottom = std::min<Wide>(Wide{a.y} + a.height, Wide{b.y} + b.height);
  return right > left && bottom > top ? (right - left) * (bottom - top) : 0;
}

// How far apart two rectangles that do not touch are, squared.
Wide distance_squared(const Rect& a, const Rect& b) {
  // At most one gap per axis is positive: if a ends at 100 and b starts at 130, dx is 30. Spans
  // that overlap on an axis give 0 there.
  const Wide dx =
      std::max<Wide>({Wide{b.x} - (Wide{a.x} + a.width), Wide{a.x} - (Wide{b.x} + b.width), 0});
  const Wide dy =
      std::max<Wide>({Wide{b.y} - (Wide{a.y} + a.height), Wide{a.y} - (Wide{b.y} + b.height), 0});
  return dx * dx + dy * dy;
}

// The start of a span of `length` moved wholly into [start, start + room), or the room's start
// when it does not fit.
int clamp_into(int at, int length, int start, int room) {
  // This return also keeps std::clamp's upper bound from falling below its lower one. With a room
  // of 1920 from 0, a window 800 wide saved at 1800 moves to 1120.
  if (length >= room) return start;
  return static_cast<int>(std::clamp<Wide>(at, start, Wide{start} + room - length));
}

}  // namespace

std::string to_json(const Placement& placement) {
  const nlohmann::json text = {
      {"x", placement.frame.x},
      {"y", placement.frame.y},
      {"width", placement.frame.width},
      {"height", placement.frame.height},
      {"maximized", placement.maximized == config::Toggle::on},
  };
  return text.dump() + "\n";
}

std::optional<Placement> from_json(std::string_view text) {
  // Without exceptions, a text that does not parse gives a discarded value, which is no object and
  // so ends at the next line.
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto x = figure(parsed, "x", -kMaxCoordinate, kMaxCoordinate);
  const auto y = figure(parsed, "y", -kMaxCoordinate, kMaxCoordinate);
  const auto width = figure(parsed, "width", 1, kMaxExtent);
  const auto height = figure(parsed, "height", 1, kMaxExtent);
  const auto maximized = parsed.find("maximized");
  if (!x || !y || !width || !height || maximized == parsed.end() || !maximized->is_boolean()) {
    return std::nullopt;
  }
  return Placement{{*x, *y, *width, *height},
                   maximized->get<bool>() ? config::Toggle::on : config::Toggle::off};
}

std::optional<Placement> place(const Placement& saved, std::span<const Rect> work_areas,
                               MinimumSize minimum) {
  const Rect* best = nullptr;
  Wide best_overlap = 0;
  Wide best_distance = std::numeric_limits<Wide>::max();
  for (const Rect& area : work_areas) {
    if (area.width <= 0 || area.height <= 0) continue;
    const Wide shared = overlap(saved.frame, area);
    const Wide distance = shared > 0 ? 0 : distance_squared(saved.frame, area);
    // Once an area overlaps the frame, distance no longer counts and only a larger overlap wins.
    // Both comparisons are strict, so the earlier area wins a tie.
    if (shared > best_overlap || (best_overlap == 0 && shared == 0 && distance < best_distance)) {
      best = &area;
      best_overlap = shared;
      best_distance = distance;
    }
  }
  if (best == nullptr) return std::nullopt;
  // The minimum wins over the work area: a window smaller than its minimum would cut its page,
  // and one larger than a small screen can still be moved.
  const int width = std::max(minimum.width, std::min(saved.frame.width, best->width));
  // On an area 700 high with a minimum of 600, a saved height of 900 becomes 700; on one 500 high
  // it becomes 600, and clamp_into then starts the frame at the area's top.
  const int height = std::max(minimum.height, std::min(saved.frame.height, best->height));
  Rect frame{clamp_into(saved.frame.x, width, best->x, best->width),
             clamp_into(saved.frame.y, height, best->y, best->height), width, height};
  return Placement{frame, saved.maximized};
}

std::optional<Placement> load(const std::filesystem::path& data_dir) {
  const auto bytes = fs::read_file(data_dir / kFileName, kMaxFileBytes);
  if (!bytes || bytes->size() > kMaxFileBytes) return std::nullopt;
  return from_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<void> save(const std::filesystem::path& data_dir, const Placement& placement) {
  const std::string text = to_json(placement);
  return fs::replace_file(
      data_dir / kFileName,
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      fs::TargetLink::replace);
}

}  // namespace vossel::window_state
