#include "commands/app.h"

#include "base/file_system.h"
#include "commands/settings_store.h"

namespace vossel {

App::App(AppIdentity identity, platform::Services services)
    : identity_(std::move(identity)), services_(services) {}

App::~App() = default;

Result<std::filesystem::path> data_dir_for(const platform::StandardFolders& folders,
                                           const std::string& bundle_identifier) {
  const auto base = folders.lookup(platform::Folder::user_data);
  if (!base || base->empty()) return fail("unknown path");
  return *base / bundle_identifier;
}

SettingsStore& App::store_for(const std::filesystem::path& file) {
  std::lock_guard lock(stores_lock_);
  auto& slot = stores_[file];
  if (!slot) {
    remove_stale_temporaries_once(file.parent_path());
    slot = std::make_unique<SettingsStore>(file);
  }
  return *slot;
}

void App::remove_stale_temporaries_once(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(swept_lock_);
    if (!swept_folders_.insert(folder).second) return;
  }
  fs::remove_stale_temporaries(folder);
}

}  // namespace vossel
