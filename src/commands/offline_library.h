#pragma once
// The commands over the offline library: recording downloaded samples, merging many at once, and
// presenting the library joined with the files actually in the download folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/app.h"
#include "commands/download_listing.h"
#include "commands/offline_entries.h"

namespace vossel {

inline constexpr std::string_view kLocalAssetPrefix = "local:";

// An entry's ten fields, plus where its file lies when the download folder holds one.
struct OfflineLibraryItem : OfflineDownloadEntry {
  std::optional<std::string> path;
  bool on_disk = false;
};

// Stores the entry in place of the one with the same asset_id, or appends it. Fails with
// "Invalid offline entry", before anything is read, when asset_id or filename is blank.
Result<void> register_offline_download(App& app, OfflineDownloadEntry entry);

// Merges the valid entries into the stored list by asset_id (a later one wins) and skips the
// invalid ones without a word. Nothing is removed; duplicates already stored are folded into one.
Result<void> sync_offline_downloads(App& app, std::vector<OfflineDownloadEntry> entries);

// The stored entries joined with the download folder by case-insensitive file name, followed by
// "local:" items for files that no entry names; newest downloaded_at first. With `newest`, only
// that many items from the start of the same list: a page that shows the first rows of a large
// library has them without waiting for the whole list to be written, sent and read.
Result<std::vector<OfflineLibraryItem>> get_offline_library(
    App& app, std::optional<std::size_t> newest = std::nullopt);

// One item per entry, with its file's path when the listing holds a file of the same name in any
// letter case; sorted by downloaded_at, newest first, ties in the entries' order.
std::vector<OfflineLibraryItem> offline_library_items(std::vector<OfflineDownloadEntry> entries,
                                                      std::vector<DownloadFolderFile> files);

// The reply: a compact JSON array of objects with all twelve keys in declaration order.
std::string to_json_text(const std::vector<OfflineLibraryItem>& items);

}  // namespace vossel
