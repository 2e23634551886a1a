#pragma once
// The settings file "vossel-settings.json": one JSON object in the application's data folder,
// loaded once per run into memory and written back whole after every change.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vossel {

inline constexpr std::string_view kSettingsFileName = "vossel-settings.json";
inline constexpr std::string_view kDownloadFolderKey = "download_folder";

// One change of a store's values: the key and its new value, or nullptr when the key was
// removed.
struct StoreChange {
  std::string_view key;
  const nlohmann::json* value;
};

// Whether the store held the key whose value an edit in place (SettingsStore::edit_and_save)
// is given, and what the edit did to that value.
enum class Held { absent, present };
enum class Edited { nothing, value };

// Hears every change of a store. Called on the thread that made the change while the store's
// lock is held, in the order the changes were made; it must not call back into the store.
using StoreListener = std::function<void(const StoreChange& change)>;

// The in-memory key-value store of one JSON file, shared by every user of the file in this run.
// Each operation is atomic with respect to the others; listeners hear each key whose value a
// change really altered (setting a key to the value it holds is no change).
class SettingsStore {
 public:
  // Reads the file. A missing, unreadable or damaged file, one whose top level is not an object,
  // one nested more than json_scan::kMaxNesting arrays and objects deep, or anything that is not
  // a regular file (read without waiting on it) gives an empty store; the next save replaces a
  // regular file. Bytes that are not UTF-8 are read as U+FFFD, so that they cost only
  // themselves, never the rest of the file.
  explicit SettingsStore(std::filesystem::path file);

  const std::filesystem::path& file() const { return file_; }

  std::optional<nlohmann::json> get(std::string_view key) const;
  // Calls `read` with the value under `key` (nullptr when absent) while the lock is held, so
  // that large values are decoded without a copy.
  template <typename Read>
  auto read(std::string_view key, Read&& read) const {
    std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    return read(found == values_.end() ? nullptr : &*found);
  }
  // The same without waiting: nullopt, and `read` not called, while another thread holds the
  // lock (a save writing the file, say). For a thread that must never block on the disk.
  template <typename Read>
  auto read_if_free(std::string_view key, Read&& read) const
      -> std::optional<decltype(read(static_cast<const nlohmann::json*>(nullptr)))> {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    const auto found = values_.find(key);
    return read(found == values_.end() ? nullptr : &*found);
  }
  void set(std::string_view key, nlohmann::json value);
  // The same without waiting: false, and nothing changed, while another thread holds the lock.
  bool set_if_free(std::string_view key, nlohmann::json value);
  bool has(std::string_view key) const;
  // Removes the key; false when it was not there.
  bool remove(std::string_view key);
  // Removes every key except those in `kept`.
  void clear(std::span<const std::string_view> kept = {});
  // Sets each key of `defaults` (an object) that the store does not hold.
  void set_absent(const nlohmann::json& defaults);
  // Makes the store hold `defaults` (an object) and nothing else, except that the keys in
  // `kept` keep whatever they hold.
  void reset(const nlohmann::json& defaults, std::span<const std::string_view> kept = {});

  // The keys in byte order, their values in the same order, and [key, value] pairs.
  std::vector<std::string> keys() const;
  nlohmann::json values() const;
  nlohmann::json entries() const;
  std::size_t size() const;

  // Replaces the values with what the file holds now, read as at creation (a missing or damaged
  // file reads as empty). Changes not saved yet are lost; listeners hear every difference.
  void reload();

  // Sets the key and saves, with no other change or reload in between: a reload can never
  // take back a change that a caller saves at once.
  Result<void> set_and_save(std::string_view key, nlohmann::json value);

  // Edits the value under `key` in place and saves, with no other change or reload in between,
  // for a large value of which a change touches little (one record of a long list): the value is
  // neither copied, nor compared, nor destroyed whole. `edit` gets the value, or a null with
  // Held::absent when the key is absent (stored only if the edit changed it), and says whether
  // it changed it; listeners then hear the change. A failure of the edit is the answer, and
  // nothing is saved: the edit must leave the value as it found it then.
  Result<void> edit_and_save(
      std::string_view key,
      const std::function<Result<Edited>(nlohmann::json& value, Held held)>& edit);

  // Returns the listener's number, for remove_listener.
  std::size_t add_listener(StoreListener listener);
  void remove_listener(std::size_t number);

  // Writes the whole object as two-space pretty JSON. Values that the file could not be read
  // back with (nested deeper than json_scan::kMaxNesting with the file's own object, or text that
  // is not UTF-8) are refused with "Failed to serialize store. " and the cause, and the file is
  // left as it was. The text goes to a temporary file that is flushed and renamed over the
  // settings file, so a save cut short never leaves a truncated file behind; only where no file
  // can be created beside it (a folder we may not write to) is a writable settings file
  // overwritten in place. The file keeps its permission bits, and a settings file that is a link
  // stays one: the file it leads to is replaced. On failure the in-memory values keep the change.
  Result<void> save();

 private:
  // The callers hold the lock.
  void set_locked(std::string_view key, nlohmann::json value);
  void notify(std::string_view key, const nlohmann::json* value) const;
  void replace_values(nlohmann::json values);
  Result<void> save_locked();

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
  std::map<std::size_t, StoreListener> listeners_;
  std::size_t next_listener_ = 0;
};

}  // namespace vossel
