#include "commands/offline_library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/byte_array.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "commands/app_settings.h"

namespace vossel {
namespace {

bool is_valid_entry(const OfflineDownloadEntry& entry) {
  return !text::is_blank(entry.asset_id) && !text::is_blank(entry.filename);
}

// File names as keys that compare and hash like their full lower-case mapping. For ASCII the
// full mapping only changes A to Z, so an ASCII name serves as its own key and is folded on the
// fly; any other name is lower-cased once and its lower-case form is the key (folding it again
// changes nothing). Nearly every name is ASCII, so a large library makes almost no copies.
class FoldedNames {
 public:
  explicit FoldedNames(std::size_t capacity) {
    // Never grown past this, so the keys that view these strings stay valid.
    lowered_.reserve(capacity);
  }
  std::string_view key_for(std::string_view name) {
    if (text::is_ascii(name)) return name;
    lowered_.push_back(text::to_lower(name));
    return lowered_.back();
  }

 private:
  std::vector<std::string> lowered_;
};

// Eight bytes of a key, zero-padded past its end, with A to Z lowered. Bytes from 0x80 up, which
// only non-ASCII keys hold and those are lower-cased already, are left as they are. Working on
// words rather than bytes makes hashing and comparing a large folder's names several times
// cheaper.
std::uint64_t folded_word(std::string_view key, std::size_t at) {
  std::uint64_t word = 0;
  std::memcpy(&word, key.data() + at, std::min<std::size_t>(8, key.size() - at));
  constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101u;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  // Adding to the low seven bits of each byte sets its high bit exactly when the byte reaches
  // the added distance, and never carries into the next byte.
  const std::uint64_t seven_bits = word & ~kHigh;
  const std::uint64_t from_a = seven_bits + kOnes * (0x80 - 'A');
  const std::uint64_t past_z = seven_bits + kOnes * (0x80 - 'Z' - 1);
  const std::uint64_t upper_case = from_a & ~past_z & ~word & kHigh;
  return word | upper_case >> 2;
}

std::uint64_t folded_hash(std::string_view key) {
  std::uint64_t hash = key.size();
  for (std::size_t at = 0; at < key.size(); at += 8) {
    hash = (hash ^ folded_word(key, at)) * 0x9E37'79B9'7F4A'7C15u;
    hash ^= hash >> 29;
  }
  hash *= 0xFF51'AFD7'ED55'8CCDu;
  return hash ^ hash >> 32;
}

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t at = 0; at < a.size(); at += 8) {
    if (folded_word(a, at) != folded_word(b, at)) return false;
  }
  return true;
}

// The distinct lower-case names of the listed files, with the file listed last under each name
// (when names differ only in letter case the folder gives no better reason to prefer either)
// and whether an entry names it. Open addressing in flat arrays: one lookup per name and no
// allocation per name.
class FileNameTable {
 public:
  static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

  explicit FileNameTable(std::size_t expected_names) {
    std::size_t capacity = 16;
    while (capacity < expected_names * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
    names_.reserve(expected_names);
  }

  // Returns the name's number.
  std::size_t add(std::string_view key, std::size_t file) {
    std::size_t slot = slot_for(key);
    if (slots_[slot] == kEmpty) {
      slots_[slot] = names_.size();
      names_.push_back(Name{key, file, false});
    } else {
      names_[slots_[slot]].last_file = file;
    }
    return slots_[slot];
  }

  std::size_t find(std::string_view key) const {
    const std::size_t slot = slot_for(key);
    return slots_[slot] == kEmpty ? kNotFound : slots_[slot];
  }

  std::size_t last_file(std::size_t name) const { return names_[name].last_file; }
  void mark_named(std::size_t name) { names_[name].named_by_entry = true; }
  bool is_named(std::size_t name) const { return names_[name].named_by_entry; }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  struct Name {
    std::string_view key;
    std::size_t last_file;
    bool named_by_entry;
  };

  // The slot holding the key, or the empty slot where it belongs.
  std::size_t slot_for(std::string_view key) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(folded_hash(key)) & mask;
    while (slots_[slot] != kEmpty && !folded_equal(names_[slots_[slot]].key, key)) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }

  std::vector<std::size_t> slots_;
  std::vector<Name> names_;
};

// The items are filled where they lie in the result, since each is large enough that moving it
// in would cost as much again.
void fill_from_entry(OfflineLibraryItem& item, OfflineDownloadEntry&& entry,
                     const DownloadFolderFile* file) {
  static_cast<OfflineDownloadEntry&>(item) = std::move(entry);
  if (file != nullptr) {
    item.path = file->path;
    item.on_disk = true;
  }
}

// A local item takes the file's name and path: no entry names the file, so nothing else needs
// them.
void fill_from_file(OfflineLibraryItem& item, DownloadFolderFile&& file, std::string_view key,
                    std::string&& downloaded_at) {
  item.asset_id.reserve(kLocalAssetPrefix.size() + key.size());
  item.asset_id.append(kLocalAssetPrefix);
  text::append_ascii_lower(item.asset_id, key);
  const auto last_dot = file.filename.rfind('.');
  item.title = last_dot == std::string::npos ? file.filename : file.filename.substr(0, last_dot);
  item.filename = std::move(file.filename);
  item.downloaded_at = std::move(downloaded_at);
  item.path = std::move(file.path);
  item.on_disk = true;
}

// A downloaded_at text for sorting, with its first sixteen bytes copied in: nearly every
// comparison is decided there, without reaching the texts themselves, which lie scattered over
// the heap. Comparing the zero-padded prefixes decides exactly as comparing the texts would
// whenever they differ, and the whole texts decide when they do not.
class SortKey {
 public:
  SortKey(std::string_view text, std::size_t source) : text_(text), source_(source) {
    std::array<unsigned char, 16> prefix{};
    std::memcpy(prefix.data(), text.data(), std::min(text.size(), prefix.size()));
    for (std::size_t i = 0; i < 8; ++i) {
      high_ = high_ << 8 | prefix[i];
      low_ = low_ << 8 | prefix[8 + i];
    }
  }

  // Byte for byte, a text before every longer text it begins.
  bool precedes(const SortKey& other) const {
    if (high_ != other.high_) return high_ < other.high_;
    if (low_ != other.low_) return low_ < other.low_;
    return text_ < other.text_;
  }

  // Where the item comes from: an index into the entries, or past them into the local items.
  std::size_t source() const { return source_; }

 private:
  std::uint64_t high_ = 0;
  std::uint64_t low_ = 0;
  std::string_view text_;
  std::size_t source_;
};

// The entries matched with the listed files, and the local items' sources, gathered first so
// that the items can be made once, directly in their final order: the records are large, and
// sorting them in place would move every one of them many times over.
class LibraryJoin {
 public:
  // The join owns both lists: the local items move their names and paths out of the listing.
  LibraryJoin(std::vector<OfflineDownloadEntry>&& entries, std::vector<DownloadFolderFile>&& files)
      : entries_(std::move(entries)),
        files_(std::move(files)),
        folded_(entries_.size() + files_.size()),
        table_(files_.size()) {
    file_keys_.reserve(files_.size());
    file_names_.reserve(files_.size());
    for (std::size_t i = 0; i < files_.size(); ++i) {
      file_keys_.push_back(folded_.key_for(files_[i].filename));
      file_names_.push_back(table_.add(file_keys_.back(), i));
    }
    entry_files_.reserve(entries_.size());
    for (const auto& entry : entries_) {
      const std::size_t name = table_.find(folded_.key_for(entry.filename));
      if (name == FileNameTable::kNotFound) {
        entry_files_.push_back(nullptr);
      } else {
        table_.mark_named(name);
        entry_files_.push_back(&files_[table_.last_file(name)]);
      }
    }
  }

  LibraryJoin(const LibraryJoin&) = delete;
  LibraryJoin& operator=(const LibraryJoin&) = delete;

  // Adds an item for every listed file that no entry names, whether that entry's file is on disk
  // or not; two files whose names differ only in letter case both become items.
  void add_local_items() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (table_.is_named(file_names_[i])) continue;
      local_files_.push_back(i);
      local_stamps_.push_back(chrono_like_timestamp(files_[i].modified_at));
    }
  }

  // The items newest first by comparing the texts byte for byte, so that a text sorts after every
  // longer text it begins. The sort is stable and the entries come before the local items, so
  // equal texts keep the entries' order, then the listing's. This is the order that sorting the
  // entries' items first and then the whole list with a stable sort gives. With `newest`, only
  // that many from its start, found without ordering the rest.
  std::vector<OfflineLibraryItem> take_items_newest_first(
      std::optional<std::size_t> newest = std::nullopt) {
    std::vector<SortKey> order;
    order.reserve(entries_.size() + local_files_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      order.emplace_back(entries_[i].downloaded_at, i);
    }
    for (std::size_t i = 0; i < local_files_.size(); ++i) {
      order.emplace_back(local_stamps_[i], entries_.size() + i);
    }
    // Ties go to the earlier source, which makes the order exactly that of a stable sort, and
    // a total one: the first few of it are the same however the rest lies.
    const auto newer = [](const SortKey& a, const SortKey& b) {
      if (b.precedes(a)) return true;
      if (a.precedes(b)) return false;
      return a.source() < b.source();
    };
    if (newest && *newest < order.size()) {
      const auto end = order.begin() + static_cast<std::ptrdiff_t>(*newest);
      std::partial_sort(order.begin(), end, order.end(), newer);
      order.erase(end, order.end());
    } else {
      std::sort(order.begin(), order.end(), newer);
    }

    std::vector<OfflineLibraryItem> items;
    items.reserve(order.size());
    advise_huge_pages(items.data(), items.capacity() * sizeof(OfflineLibraryItem));
    for (const auto& key : order) {
      const std::size_t source = key.source();
      auto& item = items.emplace_back();
      if (source < entries_.size()) {
        fill_from_entry(item, std::move(entries_[source]), entry_files_[source]);
      } else {
        const std::size_t local = source - entries_.size();
        const std::size_t file = local_files_[local];
        fill_from_file(item, std::move(files_[file]), file_keys_[file],
                       std::move(local_stamps_[local]));
      }
    }
    return items;
  }

 private:
  std::vector<OfflineDownloadEntry> entries_;
  std::vector<DownloadFolderFile> files_;
  FoldedNames folded_;
  FileNameTable table_;
  std::vector<std::string_view> file_keys_;
  std::vector<std::size_t> file_names_;
  std::vector<const DownloadFolderFile*> entry_files_;
  std::vector<std::size_t> local_files_;
  std::vector<std::string> local_stamps_;
};

// The reply's size before escapes, so that its text is reserved once.
std::size_t expected_json_size(const std::vector<OfflineLibraryItem>& items) {
  // The keys, quotes, separators and the longest numbers and literals come to fewer than 224
  // bytes an item; with the texts' own lengths this reserves once for any reply without escapes.
  std::size_t expected_size = 2;
  for (const auto& item : items) {
    expected_size += 224 + item.asset_id.size() + item.title.size() + item.filename.size() +
                     item.downloaded_at.size();
    for (const auto* text :
         {&item.genre, &item.instrument, &item.musical_key, &item.sample_type, &item.path}) {
      if (*text) expected_size += (*text)->size();
    }
  }
  return expected_size;
}

void write_item(JsonWriter& writer, const OfflineLibraryItem& item) {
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

}  // namespace

Result<void> register_offline_download(App& app, OfflineDownloadEntry entry) {
  if (!is_valid_entry(entry)) return fail("Invalid offline entry");
  // Held from the read to the save, so that a change running at the same time cannot start
  // from the old list and then write this one away.
  std::lock_guard change(app.offline_library_lock());
  auto store = open_settings(app);
  if (!store) return store.failure();
  // In place: a registration changes one record of a list that may hold 100,000, and building,
  // comparing and destroying the whole list cost more than the save that follows.
  return (*store)->edit_and_save(kOfflineLibraryKey, [&](nlohmann::json& stored, Held held) {
    return put_offline_entry(stored, held, entry);
  });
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

std::vector<OfflineLibraryItem> offline_library_items(std::vector<OfflineDownloadEntry> entries,
                                                      std::vector<DownloadFolderFile> files) {
  return LibraryJoin(std::move(entries), std::move(files)).take_items_newest_first();
}

Result<std::vector<OfflineLibraryItem>> get_offline_library(App& app,
                                                            std::optional<std::size_t> newest) {
  auto entries = read_offline_entries(app);
  if (!entries) return entries.failure();
  auto files = list_download_folder_files(app);
  if (!files) return files.failure();
  LibraryJoin join(std::move(*entries), std::move(*files));
  join.add_local_items();
  return join.take_items_newest_first(newest);
}

std::string to_json_text(const std::vector<OfflineLibraryItem>& items) {
  std::string out;
  out.reserve(expected_json_size(items));
  // A large library's reply is tens of megabytes of fresh memory, written once from start to end.
  advise_huge_pages(out.data(), out.capacity());
  JsonWriter writer(out);
  writer.begin_array();
  for (const auto& item : items) write_item(writer, item);
  writer.end_array();
  return out;
}

}  // namespace vossel
