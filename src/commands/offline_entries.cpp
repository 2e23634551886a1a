#include "commands/offline_entries.h"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>

#include "base/byte_array.h"
#include "base/json_decode.h"
#include "commands/app_settings.h"
#include "commands/settings_store.h"

namespace vossel {
namespace {

nlohmann::json optional_to_json(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json optional_to_json(const std::optional<std::int32_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

enum class Field {
  asset_id,
  title,
  filename,
  genre,
  instrument,
  bpm,
  musical_key,
  sample_type,
  duration_ms,
  downloaded_at,
};

constexpr std::array<std::string_view, 10> kFieldNames = {
    "asset_id", "title",       "filename",    "genre",       "instrument",
    "bpm",      "musical_key", "sample_type", "duration_ms", "downloaded_at",
};

// The value found for each field, or nullptr when the object has no such key.
class EntryFields {
 public:
  const nlohmann::json*& operator[](Field field) {
    return values_[static_cast<std::size_t>(field)];
  }

 private:
  std::array<const nlohmann::json*, kFieldNames.size()> values_{};
};

std::optional<Field> field_named(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

std::string_view name_of(Field field) {
  return kFieldNames[static_cast<std::size_t>(field)];
}

template <typename Out>
std::optional<Failure> decode(EntryFields& fields, Field field, Out& out) {
  return json::decode_field(fields[field], name_of(field), out);
}

// Fills `entry` from `value`, or gives the first failure. One walk over the object's keys finds
// all ten fields; looking each up by name would search the object ten times, and the library is
// decoded whole on every command.
std::optional<Failure> decode_into(const nlohmann::json& value, OfflineDownloadEntry& entry) {
  if (!value.is_object()) return json::invalid_type(value, "struct OfflineDownloadEntry");
  EntryFields fields;
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (const auto field = field_named(member.key())) fields[*field] = &member.value();
  }
  // Fields are checked in declaration order, so that the first wrong one names itself.
  if (auto failed = decode(fields, Field::asset_id, entry.asset_id)) return failed;
  if (auto failed = decode(fields, Field::title, entry.title)) return failed;
  if (auto failed = decode(fields, Field::filename, entry.filename)) return failed;
  if (auto failed = decode(fields, Field::genre, entry.genre)) return failed;
  if (auto failed = decode(fields, Field::instrument, entry.instrument)) return failed;
  if (auto failed = decode(fields, Field::bpm, entry.bpm)) return failed;
  if (auto failed = decode(fields, Field::musical_key, entry.musical_key)) return failed;
  if (auto failed = decode(fields, Field::sample_type, entry.sample_type)) return failed;
  if (auto failed = decode(fields, Field::duration_ms, entry.duration_ms)) return failed;
  return decode(fields, Field::downloaded_at, entry.downloaded_at);
}

// Whether a stored element that decodes is already written as to_json writes it: all ten keys
// and no other. Its values then are too, since the decoder takes only the forms to_json writes
// (a whole number for bpm, say, never 120.0).
bool written_as_to_json(const nlohmann::json& element) {
  if (element.size() != kFieldNames.size()) return false;
  for (auto member = element.begin(); member != element.end(); ++member) {
    if (!field_named(member.key())) return false;
  }
  return true;
}

// Writes `value` (0 to 99) as two digits.
char* two_digits(char* out, std::int64_t value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

}  // namespace

Result<OfflineDownloadEntry> decode_offline_entry(const nlohmann::json& value) {
  OfflineDownloadEntry entry;
  if (auto failed = decode_into(value, entry)) return *failed;
  return entry;
}

Result<std::vector<OfflineDownloadEntry>> decode_offline_entries(const nlohmann::json& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<OfflineDownloadEntry> entries;
  entries.reserve(value.size());
  advise_huge_pages(entries.data(), entries.capacity() * sizeof(OfflineDownloadEntry));
  for (const auto& element : value) {
    // Decoded in place: a large library would otherwise move every record twice on its way in.
    if (auto failed = decode_into(element, entries.emplace_back())) return *failed;
  }
  return entries;
}

Result<Edited> put_offline_entry(nlohmann::json& stored, Held held,
                                 const OfflineDownloadEntry& entry) {
  if (held == Held::absent) {
    stored = nlohmann::json::array({to_json(entry)});
    return Edited::value;
  }
  if (!stored.is_array()) return json::invalid_type(stored, "a sequence");
  std::optional<std::size_t> same_asset;
  bool as_written = true;
  OfflineDownloadEntry decoded;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (auto failed = decode_into(stored[i], decoded)) return *failed;
    if (!same_asset && decoded.asset_id == entry.asset_id) same_asset = i;
    as_written = as_written && written_as_to_json(stored[i]);
  }
  if (!as_written) {
    auto entries = decode_offline_entries(stored);
    if (!entries) return entries.failure();
    if (same_asset) {
      (*entries)[*same_asset] = entry;
    } else {
      entries->push_back(entry);
    }
    auto list = nlohmann::json::array();
    for (const auto& each : *entries) list.push_back(to_json(each));
    stored = std::move(list);
    return Edited::value;
  }
  auto written = to_json(entry);
  if (!same_asset) {
    stored.push_back(std::move(written));
    return Edited::value;
  }
  if (stored[*same_asset] == written) return Edited::nothing;
  stored[*same_asset] = std::move(written);
  return Edited::value;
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
  return (*store)->set_and_save(kOfflineLibraryKey, std::move(list));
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

  // The year has at least four digits; a year past 9999 simply has more.
  char text[40];
  char* out = text;
  if (year < 1'000) *out++ = '0';
  if (year < 100) *out++ = '0';
  if (year < 10) *out++ = '0';
  out = std::to_chars(out, text + 20, year).ptr;
  *out++ = '-';
  out = two_digits(out, month);
  *out++ = '-';
  out = two_digits(out, day);
  *out++ = 'T';
  out = two_digits(out, second_of_day / 3'600);
  *out++ = ':';
  out = two_digits(out, second_of_day % 3'600 / 60);
  *out++ = ':';
  out = two_digits(out, second_of_day % 60);
  *out++ = 'Z';
  return std::string(text, out);
}

}  // namespace vossel
