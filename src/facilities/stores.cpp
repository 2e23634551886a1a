#include "facilities/stores.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>

#include "commands/offline_entries.h"
#include "commands/store_name.h"

namespace vossel {
namespace {

constexpr std::string_view kAppSettingsKeys[] = {kDownloadFolderKey, kOfflineLibraryKey};

struct Directory {
  std::string_view name;
  platform::Folder folder;
  // The app's own folder inside the standard one: the bundle identifier, then `below`.
  enum class Own { no, yes } own;
  std::string_view below;
};

constexpr Directory kDirectories[] = {
    {"appData", platform::Folder::user_data, Directory::Own::yes, ""},
    {"appConfig", platform::Folder::config, Directory::Own::yes, ""},
    {"appCache", platform::Folder::cache, Directory::Own::yes, ""},
    {"appLog", platform::Folder::state, Directory::Own::yes, "logs"},
    {"home", platform::Folder::home, Directory::Own::no, ""},
    {"download", platform::Folder::downloads, Directory::Own::no, ""},
    {"document", platform::Folder::documents, Directory::Own::no, ""},
    {"desktop", platform::Folder::desktop, Directory::Own::no, ""},
    {"music", platform::Folder::music, Directory::Own::no, ""},
    {"picture", platform::Folder::pictures, Directory::Own::no, ""},
    {"video", platform::Folder::videos, Directory::Own::no, ""},
    {"public", platform::Folder::public_share, Directory::Own::no, ""},
    {"temp", platform::Folder::temporary, Directory::Own::no, ""},
};

}  // namespace

Result<NamedStore> store_named(App& app, std::string name) {
  auto folder = app.data_dir();
  if (!folder) return folder.failure();
  auto file = store_file_for_name(*folder, name);
  if (!file) return file.failure();
  return NamedStore{std::move(*file), std::move(name)};
}

// Looks a store up without creating it: a name that maps to a valid file but has no open store is
// an error, so a successful result is never null.
Result<SettingsStore*> loaded_store(App& app, std::string name) {
  auto named = store_named(app, std::move(name));
  if (!named) return named.failure();
  SettingsStore* store = app.existing_store(named->file);
  if (store == nullptr) return fail("The store " + named->name + " is not loaded; load it first");
  return store;
}

// The span views a static array, so it stays valid after the call. If the data folder cannot be
// determined, the result is empty.
std::span<const std::string_view> kept_keys(App& app, const SettingsStore& store) {
  auto folder = app.data_dir();
  if (folder && store.file() == *folder / kSettingsFileName) return kAppSettingsKeys;
  return {};
}

StoreAutosave::StoreAutosave(asio::thread_pool& thread) : thread_(thread) {}

StoreAutosave::~StoreAutosave() = default;

void StoreAutosave::schedule(SettingsStore& store, std::chrono::milliseconds delay) {
  schedule_at(store, std::chrono::steady_clock::now() + delay);
}

void StoreAutosave::schedule_from_any_thread(SettingsStore& store,
                                             std::chrono::milliseconds delay) {
  const auto due = std::chrono::steady_clock::now() + delay;
  asio::post(thread_, [this, &store, due] { schedule_at(store, due); });
}

void StoreAutosave::schedule_at(SettingsStore& store, std::chrono::steady_clock::time_point due) {
  auto& timer = timers_[&store];
  if (!timer) timer = std::make_unique<asio::steady_timer>(thread_);
  timer->expires_at(due);  // cancels the save that was due before
  timer->async_wait([&store](const std::error_code& error) {
    if (!error) (void)store.save();
  });
}

void StoreAutosave::cancel(SettingsStore& store) {
  const auto found = timers_.find(&store);
  if (found != timers_.end()) found->second->cancel();
}

void StoreAutosave::save_due_now() {
  for (const auto& [store, timer] : timers_) {
    // A count of zero means that no wait was pending or that its handler is already queued; a
    // queued handler still does the save itself.
    if (timer->cancel() > 0) (void)store->save();
  }
}

Result<std::filesystem::path> resolve_directory(App& app, const std::string& name) {
  const auto found = std::find_if(std::begin(kDirectories), std::end(kDirectories),
                                  [&](const Directory& row) { return row.name == name; });
  if (found == std::end(kDirectories)) {
    std::string known;
    for (const std::string_view known_name : directory_names()) {
      known += (known.empty() ? "" : ", ") + std::string(known_name);
    }
    return fail("Unknown directory " + name + "; known directories: " + known);
  }
  // The app's data folder is the one the commands keep their settings in, by the same rule.
  if (found->folder == platform::Folder::user_data) return app.data_dir();
  auto folder = app.folders().lookup(found->folder);
  if (!folder || folder->empty()) return fail("unknown path");
  std::filesystem::path resolved = *folder;
  if (found->own == Directory::Own::yes) resolved /= app.identity().bundle_identifier;
  if (!found->below.empty()) resolved /= found->below;
  return resolved;
}

std::vector<std::string_view> directory_names() {
  std::vector<std::string_view> names;
  for (const Directory& row : kDirectories) names.push_back(row.name);
  return names;
}

}  // namespace vossel
