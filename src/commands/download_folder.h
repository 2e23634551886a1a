#pragma once
// The one folder that downloads go to: the folder saved in the settings, or the default
// "Vossel Rovaru" folder inside the user's Downloads folder, saved on first use.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/app.h"

namespace vossel {

inline constexpr std::string_view kDefaultFolderName = "Vossel Rovaru";
inline constexpr std::string_view kPickFolderTitle = "Choose download folder for Vossel samples";

// The default folder as text; creates and saves nothing.
Result<std::string> default_download_dir(App& app);

// The saved folder when its text is not blank (returned exactly as stored), else the default,
// which is saved first. No folder is created.
Result<std::string> get_download_folder_sync(App& app);

// The saved folder when it can be had without touching the disk or waiting for another call:
// the settings already read in this run, free at this moment, holding a folder that is not
// blank. Otherwise nullopt, and get_download_folder gives the answer.
std::optional<std::string> saved_download_folder_at_once(App& app);

// Commands.
Result<std::string> get_download_folder(App& app);
// The chosen folder, or nullopt when the user cancelled.
Result<std::optional<std::string>> pick_download_folder(App& app);

}  // namespace vossel
