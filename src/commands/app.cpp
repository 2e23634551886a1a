#include "commands/app.h"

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
  if (!slot) slot = std::make_unique<SettingsStore>(file);
  return *slot;
}

}  // namespace vossel
