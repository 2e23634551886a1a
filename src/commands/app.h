#pragma once
// The application handle that every command receives: the platform's services, the build's
// identity and the state that lives for the whole run (the settings store and the lock that
// keeps changes of the offline library apart).

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/result.h"
#include "platform/platform.h"

namespace vossel {

class SettingsStore;

// The event that tells pages of a change in a store: {path, key, value}, with "deleted": true
// instead of the value for a removed key, and "tooLarge": true instead of a value that would
// make the event's JSON text longer than kMaxStoreEventPayload bytes (the page reads such a
// value with get). Events stay this small because every change goes to every page at once: the
// offline library, rewritten whole by each registration, would otherwise fill the pages' event
// streams. A change of a key longer than kMaxStoreKey bytes, which no page can set, is not
// announced.
inline constexpr std::string_view kStoreChangedEvent = "store:changed";
inline constexpr std::size_t kMaxStoreEventPayload = 4 * 1024;
inline constexpr std::size_t kMaxStoreKey = 16 * 1024;

// Whether a call may wait for a lock that another thread holds.
enum class Wait { until_free, never };

struct AppIdentity {
  std::string bundle_identifier;
};

// The application's per-user data folder: the platform's user data folder and the bundle
// identifier, or "unknown path" when the platform has none.
Result<std::filesystem::path> data_dir_for(const platform::StandardFolders& folders,
                                           const std::string& bundle_identifier);

class App {
 public:
  App(AppIdentity identity, platform::Services services);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppIdentity& identity() const { return identity_; }
  platform::StandardFolders& folders() { return services_.folders; }
  platform::FolderPicker& folder_picker() { return services_.folder_picker; }
  platform::MainThread& main_thread() { return services_.main_thread; }
  platform::NativeDrag& native_drag() { return services_.native_drag; }

  Result<std::filesystem::path> data_dir() const {
    return data_dir_for(services_.folders, identity_.bundle_identifier);
  }

  // One store per settings file for the whole run, created (and read) on first use. Creating it
  // first removes the temporary files that ended runs left in the file's folder. Every change of
  // a store reaches the pages as the event kStoreChangedEvent. A caller that asks while another
  // thread creates the same store waits for that store; the creation of one file's store never
  // holds up the stores of other files.
  SettingsStore& store_for(const std::filesystem::path& file);
  // The store of the file when one was created in this run, else null. With Wait::until_free a
  // store being created is waited for; with Wait::never it is null while another thread is
  // creating it, which reads that store's file.
  SettingsStore* existing_store(const std::filesystem::path& file, Wait wait = Wait::until_free);
  // Creates the file's store on a thread of its own, so that the file is read and parsed before
  // the first caller needs it; that caller then waits for this load instead of starting one. The
  // store answers exactly as one created on first use would. Called once, at start; a second
  // call, or a call for a store that exists, starts nothing.
  void start_loading_store(const std::filesystem::path& file);

  // Removes the temporary files that writers of ended runs left in the folder (see
  // fs::remove_stale_temporaries), the first time it is called for that folder in this run and
  // never again. Called before the first write into a folder, which keeps the folder scan off
  // the main thread's start-up (the settings' folder is scanned by the early load's thread) and
  // off every command after the first.
  void remove_stale_temporaries_once(const std::filesystem::path& folder);

  // Held by each change of the offline library from its read to its save.
  std::mutex& offline_library_lock() { return offline_library_lock_; }

 private:
  AppIdentity identity_;
  platform::Services services_;
  // A store and the lock its creator holds while it reads the file, so that whoever comes
  // meanwhile waits for that store alone; `ready` is the store once it is made.
  struct StoreSlot {
    std::mutex creating;
    std::unique_ptr<SettingsStore> store;
    std::atomic<SettingsStore*> ready{nullptr};
  };

  std::mutex stores_lock_;
  std::map<std::filesystem::path, std::unique_ptr<StoreSlot>> stores_;
  std::mutex swept_lock_;
  std::set<std::filesystem::path> swept_folders_;
  std::mutex offline_library_lock_;
  // Last, so that it is joined before the stores it fills are destroyed.
  std::jthread early_load_;
};

}  // namespace vossel
