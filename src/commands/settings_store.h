#pragma once
// The settings file "vossel-settings.json": one JSON object in the application's data folder,
// loaded once per run into memory and written back whole after every change.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/app.h"

namespace vossel {

inline constexpr std::string_view kSettingsFileName = "vossel-settings.json";

class SettingsStore {
 public:
  // Reads the file. A missing, unreadable or damaged file, one whose top level is not an object,
  // one nested more than 512 arrays and objects deep, or anything that is not a regular file
  // (read without waiting on it) gives an empty store; the next save replaces a regular file.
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
  void set(std::string_view key, nlohmann::json value);

  // Writes the whole object as two-space pretty JSON. The text goes to a temporary file that is
  // flushed and renamed over the settings file, so a save cut short never leaves a truncated
  // file behind; only where no file can be created beside it (a folder we may not write to) is
  // a writable settings file overwritten in place. The file keeps its permission bits, and a
  // settings file that is a link stays one: the file it leads to is replaced. On failure the
  // in-memory values keep the change.
  Result<void> save();

 private:
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
};

// Opens the run's store for the settings file, or fails with "unknown path".
Result<SettingsStore*> open_settings(App& app);

// The saved download folder exactly as stored, or nullopt when absent or not a string.
Result<std::optional<std::string>> read_saved_folder(App& app);

// Sets "download_folder" and saves at once.
Result<void> save_folder(App& app, const std::string& folder);

}  // namespace vossel
