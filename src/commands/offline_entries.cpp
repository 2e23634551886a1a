#include "commands/offline_entries.h"

#include <charconv>

#include "commands/json_decode.h"
#include "commands/settings_store.h"

namespace vossel {
namespace {

nlohmann::json optional_to_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_to_json(const std::optional<std::int32_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Appends `value` in decimal, padded with leading zeros to at least `width` digits.
void append_padded(std::string& out, std::int64_t value, std::size_t width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const auto length = static_cast<std::size_t>(end - digits);
  if (length < width) out.append(width - length, '0');
  out.append(digits, length);
}

}  // namespace

Result<OfflineDownloadEntry> decode_offline_entry(const nlohmann::json& value) {
  if (!value.is_object()) return json::invalid_type(value, "struct OfflineDownloadEntry");
  OfflineDownloadEntry entry;
  // Fields are checked in declaration order, so that the first wrong one names itself.
  auto asset_id = json::required_string(value, "asset_id");
  if (!asset_id) return asset_id.failure();
  entry.asset_id = std::move(*asset_id);
  auto title = json::required_string(value, "title");
  if (!title) return title.failure();
  entry.title = std::move(*title);
  auto filename = json::required_string(value, "filename");
  if (!filename) return filename.failure();
  entry.filename = std::move(*filename);
  auto genre = json::optional_string(value, "genre");
  if (!genre) return genre.failure();
  entry.genre = std::move(*genre);
  auto instrument = json::optional_string(value, "instrument");
  if (!instrument) return instrument.failure();
  entry.instrument = std::move(*instrument);
  auto bpm = json::optional_i32(value, "bpm");
  if (!bpm) return bpm.failure();
  entry.bpm = *bpm;
  auto musical_key = json::optional_string(value, "musical_key");
  if (!musical_key) return musical_key.failure();
  entry.musical_key = std::move(*musical_key);
  auto sample_type = json::optional_string(value, "sample_type");
  if (!sample_type) return sample_type.failure();
  entry.sample_type = std::move(*sample_type);
  auto duration_ms = json::optional_i32(value, "duration_ms");
  if (!duration_ms) return duration_ms.failure();
  entry.duration_ms = *duration_ms;
  auto downloaded_at = json::required_string(value, "downloaded_at");
  if (!downloaded_at) return downloaded_at.failure();
  entry.downloaded_at = std::move(*downloaded_at);
  return entry;
}

Result<std::vector<OfflineDownloadEntry>> decode_offline_entries(const nlohmann::json& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<OfflineDownloadEntry> entries;
  entries.reserve(value.size());
  for (const auto& element : value) {
    auto entry = decode_offline_entry(element);
    if (!entry) return entry.failure();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

nlohmann::json to_json(const OfflineDownloadEntry& entry) {
  return nlohmann::json{
      {"asset_id", entry.asset_id},
      {"title", entry.title},
      {"filename", entry.filename},
      {"genre", optional_to_json(entry.genre)},
      {"instrument", optional_to_json(entry.instrument)},
      {"bpm", optional_to_json(entry.bpm)},
      {"musical_key", optional_to_json(entry.musical_key)},
      {"sample_type", optional_to_json(entry.sample_type)},
      {"duration_ms", optional_to_json(entry.duration_ms)},
      {"downloaded_at", entry.downloaded_at},
  };
}

Result<std::vector<OfflineDownloadEntry>> read_offline_entries(App& app) {
  auto store = open_settings(app);
  if (!store) return store.failure();
  // Decoded under the store's lock straight from the stored value: the list can be long, and a
  // copy of it as JSON would cost more than the decoding itself.
  return (*store)->read(
      kOfflineLibraryKey,
      [](const nlohmann::json* stored) -> Result<std::vector<OfflineDownloadEntry>> {
        if (stored == nullptr) return std::vector<OfflineDownloadEntry>();
        return decode_offline_entries(*stored);
      });
}

Result<void> write_offline_entries(App& app, const std::vector<OfflineDownloadEntry>& entries) {
  auto store = open_settings(app);
  if (!store) return store.failure();
  auto list = nlohmann::json::array();
  for (const auto& entry : entries) list.push_back(to_json(entry));
  (*store)->set(kOfflineLibraryKey, std::move(list));
  return (*store)->save();
}

std::string chrono_like_timestamp(std::int64_t seconds) {
  constexpr std::int64_t kSecondsPerDay = 86'400;
  if (seconds < 0) seconds = 0;
  const std::int64_t days = seconds / kSecondsPerDay;
  const std::int64_t second_of_day = seconds % kSecondsPerDay;

  // Days to a date of the proleptic Gregorian calendar. Counting from 0000-03-01 puts the leap
  // day at the end of each year, and 400-year eras of 146097 days repeat exactly.
  const std::int64_t shifted = days + 719'468;
  const std::int64_t era = shifted / 146'097;
  const std::int64_t day_of_era = shifted - era * 146'097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const std::int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);

  std::string out;
  out.reserve(20);
  append_padded(out, year, 4);
  out.push_back('-');
  append_padded(out, month, 2);
  out.push_back('-');
  append_padded(out, day, 2);
  out.push_back('T');
  append_padded(out, second_of_day / 3'600, 2);
  out.push_back(':');
  append_padded(out, second_of_day % 3'600 / 60, 2);
  out.push_back(':');
  append_padded(out, second_of_day % 60, 2);
  out.push_back('Z');
  return out;
}

}  // namespace vossel
