#pragma once
// The key-value stores that pages load by name: which file a name stands for, the store a page
// loaded in this run, the keys of the app's own settings that a page's clear() keeps, and the
// automatic save a while after the last change.

#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/app.h"
#include "commands/settings_store.h"

namespace vossel {

// The longest automatic-save delay a page may ask for, in milliseconds: one day.
inline constexpr std::int64_t kMaxAutoSaveMilliseconds = 24 * 60 * 60 * 1000;

struct NamedStore {
  std::filesystem::path file;
  std::string name;
};

// The file of the store `name` in the app's data folder, or why the name is refused.
Result<NamedStore> store_named(App& app, std::string name);

// The store a page loaded (or the commands opened) in this run, or "The store <name> is not
// loaded; load it first".
Result<SettingsStore*> loaded_store(App& app, std::string name);

// The keys that a page's clear() or reset() of `store` leaves as they are: the app's own keys
// when `store` is the app's settings file, so that clearing a page's settings never forgets the
// download folder or the offline library; none otherwise.
std::span<const std::string_view> kept_keys(App& app, const SettingsStore& store);

// Saves a store a while after its last change, for pages that loaded it with automatic saving.
// Lives on the store thread and is only touched there, its timers' handlers included.
class StoreAutosave {
 public:
  explicit StoreAutosave(asio::thread_pool& thread);
  ~StoreAutosave();

  // Saves `store` `delay` after now, unless another change moves the save on again first. A
  // failed automatic save has nobody to tell: the values stay in memory, and the next save
  // tries again.
  void schedule(SettingsStore& store, std::chrono::milliseconds delay);
  // The same from any thread: the store thread schedules the save, `delay` after now. Its task
  // goes after every store operation already queued, so that a save by hand queued later still
  // finds the save due and cancels it.
  void schedule_from_any_thread(SettingsStore& store, std::chrono::milliseconds delay);
  // The store was saved by hand: a save due later has nothing more to write.
  void cancel(SettingsStore& store);
  // Saves now every store whose save is still due.
  void save_due_now();

 private:
  void schedule_at(SettingsStore& store, std::chrono::steady_clock::time_point due);

  asio::thread_pool& thread_;
  // Stores live as long as the app, so their addresses name them for the whole run.
  std::map<SettingsStore*, std::unique_ptr<asio::steady_timer>> timers_;
};

// The standard directories a page may resolve by name ("appData", "download", ...): the path,
// or "Unknown directory <name>; known directories: ..." or "unknown path".
Result<std::filesystem::path> resolve_directory(App& app, const std::string& name);

// The names resolve_directory knows, in the order its message lists them.
std::vector<std::string_view> directory_names();

}  // namespace vossel
