/*
 * Finds the settings file by joining its fixed name to the app's data folder, so these functions
 * all work on the same store. Opening creates that store if need be, while the no-wait read only
 * looks for an existing one.
 */
#include "commands/app_settings.h"

#include <nlohmann/json.hpp>

namespace vossel {

Result<SettingsStore*> open_settings(App& app) {
  auto folder = app.data_dir();
  if (!folder) return folder.failure();
  return &app.store_for(*folder / kSettingsFileName);
}

void start_loading_settings(App& app) {
  const auto folder = app.data_dir();
  if (folder) app.start_loading_store(*folder / kSettingsFileName);
}

namespace {

// An empty string still counts as a saved folder here; judging blank text is left to the caller.
std::optional<std::string> saved_folder_in(const nlohmann::json* value) {
  std::optional<std::string> folder;
  if (value != nullptr && value->is_string()) folder = value->get<std::string>();
  return folder;
}

}  // namespace

Result<std::optional<std::string>> read_saved_folder(App& app) {
  auto store = open_settings(app);
  if (!store) return store.failure();
  return (*store)->read(kDownloadFolderKey, saved_folder_in);
}

// The outer nullopt means the answer is not to be had now, the inner one that no string is saved.
std::optional<std::optional<std::string>> read_saved_folder_at_once(App& app) {
  const auto folder = app.data_dir();
  if (!folder) return std::nullopt;
  SettingsStore* store = app.existing_store(*folder / kSettingsFileName, Wait::never);
  if (store == nullptr) return std::nullopt;
  return store->read_if_free(kDownloadFolderKey, saved_folder_in);
}

Result<void> save_folder(App& app, const std::string& folder) {
  auto store = open_settings(app);
  if (!store) return store.failure();
  return (*store)->set_and_save(kDownloadFolderKey, folder);
}

}  // namespace vossel
