#pragma once
// The offline library as stored: one record per sample the web app has downloaded, kept as a
// JSON array under "offline_library" in the settings store, and the timestamp text that orders
// it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/app.h"
#include "commands/settings_store.h"

namespace vossel {

inline constexpr std::string_view kOfflineLibraryKey = "offline_library";

struct OfflineDownloadEntry {
  std::string asset_id;
  std::string title;
  std::string filename;
  std::optional<std::string> genre;
  std::optional<std::string> instrument;
  std::optional<std::int32_t> bpm;
  std::optional<std::string> musical_key;
  std::optional<std::string> sample_type;
  std::optional<std::int32_t> duration_ms;
  std::string downloaded_at;

  bool operator==(const OfflineDownloadEntry&) const = default;
};

// Strict reading: the four texts asset_id, title, filename and downloaded_at are required; the
// optional fields may be absent or null; bpm and duration_ms must be whole numbers in the i32
// range (120.0 is refused). Other keys are ignored.
Result<OfflineDownloadEntry> decode_offline_entry(const nlohmann::json& value);
// An array of entries; the first element that fails decides the message.
Result<std::vector<OfflineDownloadEntry>> decode_offline_entries(const nlohmann::json& value);

// All ten keys, null for a missing optional value.
nlohmann::json to_json(const OfflineDownloadEntry& entry);

// The stored list in stored order; empty when the key is absent. Anything else under the key,
// or an element that does not decode, fails with the decoder's message.
Result<std::vector<OfflineDownloadEntry>> read_offline_entries(App& app);
// Replaces the stored list whole and saves the settings file at once.
Result<void> write_offline_entries(App& app, const std::vector<OfflineDownloadEntry>& entries);

// Puts `entry` into the stored list in place, as a registration does: it replaces the first
// element with the same asset_id, or is appended; an absent list becomes a list of it.
// The list is judged as read_offline_entries judges it (anything but an array, or an element that
// does not decode, fails with the decoder's message and changes nothing), and a list any of
// whose elements is not written as to_json writes it is written anew whole, so that the result is
// always the one of reading the list, changing it and writing it back.
Result<Edited> put_offline_entry(nlohmann::json& stored, Held held,
                                 const OfflineDownloadEntry& entry);

// UTC time as YYYY-MM-DDTHH:MM:SSZ; the year has at least four digits, and negative input counts
// as 1970-01-01T00:00:00Z.
std::string chrono_like_timestamp(std::int64_t seconds);

}  // namespace vossel
