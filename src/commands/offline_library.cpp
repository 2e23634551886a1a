#include "commands/offline_library.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "commands/json_writer.h"
#include "commands/text.h"

namespace vossel {
namespace {

bool is_valid_entry(const OfflineDownloadEntry& entry) {
  return !text::is_blank(entry.asset_id) && !text::is_blank(entry.filename);
}

// The listed files by lower-cased name. When two names differ only in letter case the one listed
// later wins, as the folder gives no better reason to prefer either.
class FilesByName {
 public:
  explicit FilesByName(const std::vector<DownloadFolderFile>& files) {
    lowered_.reserve(files.size());
    for (const auto& file : files) lowered_.push_back(text::to_lower(file.filename));
    // The map's keys view the strings above, which no longer move once all are in place.
    by_name_.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) by_name_.insert_or_assign(lowered_[i], i);
  }

  const std::string& lowered(std::size_t file) const { return lowered_[file]; }

  const DownloadFolderFile* find(const std::vector<DownloadFolderFile>& files,
                                 std::string_view lowered_name) const {
    const auto found = by_name_.find(lowered_name);
    return found == by_name_.end() ? nullptr : &files[found->second];
  }

 private:
  std::vector<std::string> lowered_;
  std::unordered_map<std::string_view, std::size_t> by_name_;
};

OfflineLibraryItem item_for(OfflineDownloadEntry&& entry, const DownloadFolderFile* file) {
  OfflineLibraryItem item{std::move(entry.asset_id),
                          std::move(entry.title),
                          std::move(entry.filename),
                          std::move(entry.genre),
                          std::move(entry.instrument),
                          entry.bpm,
                          std::move(entry.musical_key),
                          std::move(entry.sample_type),
                          entry.duration_ms,
                          std::move(entry.downloaded_at),
                          std::nullopt,
                          false};
  if (file != nullptr) {
    item.path = file->path;
    item.on_disk = true;
  }
  return item;
}

OfflineLibraryItem local_item_for(const DownloadFolderFile& file, std::string_view lowered_name) {
  OfflineLibraryItem item;
  item.asset_id.reserve(kLocalAssetPrefix.size() + lowered_name.size());
  item.asset_id.append(kLocalAssetPrefix).append(lowered_name);
  const auto last_dot = file.filename.rfind('.');
  item.title = last_dot == std::string::npos ? file.filename : file.filename.substr(0, last_dot);
  item.filename = file.filename;
  item.downloaded_at = chrono_like_timestamp(file.modified_at);
  item.path = file.path;
  item.on_disk = true;
  return item;
}

// One item per entry in the entries' order, not yet sorted. `entry_names` receives each entry's
// lower-cased file name, in the same order.
std::vector<OfflineLibraryItem> join_entries(std::vector<OfflineDownloadEntry>&& entries,
                                             const std::vector<DownloadFolderFile>& files,
                                             const FilesByName& files_by_name,
                                             std::vector<std::string>& entry_names) {
  std::vector<OfflineLibraryItem> items;
  items.reserve(entries.size());
  entry_names.reserve(entries.size());
  for (auto& entry : entries) {
    entry_names.push_back(text::to_lower(entry.filename));
    items.push_back(item_for(std::move(entry), files_by_name.find(files, entry_names.back())));
  }
  return items;
}

// Newest first by comparing the texts byte for byte, so that a text sorts after every longer
// text it begins; the stable sort keeps equal texts in the order they came.
void sort_newest_first(std::vector<OfflineLibraryItem>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const OfflineLibraryItem& a, const OfflineLibraryItem& b) {
                     return a.downloaded_at > b.downloaded_at;
                   });
}

}  // namespace

Result<void> register_offline_download(App& app, OfflineDownloadEntry entry) {
  if (!is_valid_entry(entry)) return fail("Invalid offline entry");
  // Held from the read to the save, so that a change running at the same time cannot start
  // from the old list and then write this one away.
  std::lock_guard change(app.offline_library_lock());
  auto entries = read_offline_entries(app);
  if (!entries) return entries.failure();
  const auto same_asset = std::find_if(
      entries->begin(), entries->end(),
      [&](const OfflineDownloadEntry& stored) { return stored.asset_id == entry.asset_id; });
  if (same_asset != entries->end()) {
    *same_asset = std::move(entry);
  } else {
    entries->push_back(std::move(entry));
  }
  return write_offline_entries(app, *entries);
}

Result<void> sync_offline_downloads(App& app, std::vector<OfflineDownloadEntry> entries) {
  std::lock_guard change(app.offline_library_lock());
  auto stored = read_offline_entries(app);
  if (!stored) return stored.failure();

  // The merged list keeps the stored order and then the order of arrival, so that the written
  // file does not change from run to run; an entry replaced later keeps its first position.
  std::vector<OfflineDownloadEntry> merged;
  merged.reserve(stored->size() + entries.size());
  std::unordered_map<std::string, std::size_t> position_of;
  position_of.reserve(stored->size() + entries.size());
  const auto put = [&](OfflineDownloadEntry&& entry) {
    const auto [slot, inserted] = position_of.try_emplace(entry.asset_id, merged.size());
    if (inserted) {
      merged.push_back(std::move(entry));
    } else {
      merged[slot->second] = std::move(entry);
    }
  };
  for (auto& entry : *stored) put(std::move(entry));
  for (auto& entry : entries) {
    if (is_valid_entry(entry)) put(std::move(entry));
  }
  return write_offline_entries(app, merged);
}

std::vector<OfflineLibraryItem> offline_library_items(
    std::vector<OfflineDownloadEntry> entries, const std::vector<DownloadFolderFile>& files) {
  const FilesByName files_by_name(files);
  std::vector<std::string> entry_names;
  auto items = join_entries(std::move(entries), files, files_by_name, entry_names);
  sort_newest_first(items);
  return items;
}

Result<std::vector<OfflineLibraryItem>> get_offline_library(App& app) {
  auto entries = read_offline_entries(app);
  if (!entries) return entries.failure();
  auto files = list_download_folder_files(app);
  if (!files) return files.failure();

  const FilesByName files_by_name(*files);
  std::vector<std::string> entry_names;
  auto items = join_entries(std::move(*entries), *files, files_by_name, entry_names);

  // Files that no entry names, whether that entry's file is on disk or not. The set is fixed
  // before the loop, so two files whose names differ only in letter case both become items.
  const std::unordered_set<std::string_view> named(entry_names.begin(), entry_names.end());
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::string& lowered = files_by_name.lowered(i);
    if (!named.contains(lowered)) items.push_back(local_item_for((*files)[i], lowered));
  }

  // Sorting once here orders exactly as sorting the entries' items first and then the whole
  // list would: the sort is stable, and the entries' items come before the local ones.
  sort_newest_first(items);
  return items;
}

std::string to_json_text(const std::vector<OfflineLibraryItem>& items) {
  std::string out;
  out.reserve(items.size() * 320 + 2);
  JsonWriter writer(out);
  writer.begin_array();
  for (const auto& item : items) {
    writer.begin_object()
        .key("asset_id")
        .string(item.asset_id)
        .key("title")
        .string(item.title)
        .key("filename")
        .string(item.filename)
        .key("genre")
        .optional_string(item.genre)
        .key("instrument")
        .optional_string(item.instrument)
        .key("bpm")
        .optional_integer(item.bpm)
        .key("musical_key")
        .optional_string(item.musical_key)
        .key("sample_type")
        .optional_string(item.sample_type)
        .key("duration_ms")
        .optional_integer(item.duration_ms)
        .key("downloaded_at")
        .string(item.downloaded_at)
        .key("path")
        .optional_string(item.path)
        .key("on_disk")
        .boolean(item.on_disk)
        .end_object();
  }
  writer.end_array();
  return out;
}

}  // namespace vossel
