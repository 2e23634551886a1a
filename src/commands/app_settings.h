#pragma once
// The app's own settings file as the commands use it: its store, opened once in a run, and the
// download folder saved in it.

#include <optional>
#include <string>

#include "base/result.h"
#include "commands/app.h"
#include "commands/settings_store.h"

namespace vossel {

// Opens the run's store for the settings file, or fails with "unknown path".
Result<SettingsStore*> open_settings(App& app);
// Starts reading the settings file on a thread of its own, for an app that is starting: a large
// offline library takes a good part of a second to parse, and the offline page asks for it as
// soon as it opens. Without a data folder nothing starts, and the commands fail as they would.
// Called once the window is on its way, since the load slows whatever else the process does.
void start_loading_settings(App& app);

// The saved download folder exactly as stored, or nullopt when absent or not a string.
Result<std::optional<std::string>> read_saved_folder(App& app);
// The same without reading the file or waiting: nullopt when the settings have not been read in
// this run yet or another thread holds them at this moment.
std::optional<std::optional<std::string>> read_saved_folder_at_once(App& app);

// Sets "download_folder" and saves at once.
Result<void> save_folder(App& app, const std::string& folder);

}  // namespace vossel
