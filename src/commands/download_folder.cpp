/*
 * Settles which folder downloads go to, preferring the saved one and otherwise storing the default
 * as if it had been chosen. The picker starts from that same answer and saves what the user picks.
 */
#include "commands/download_folder.h"

#include <sys/stat.h>

#include "base/text.h"
#include "commands/app_settings.h"
#include "commands/settings_store.h"

namespace vossel {

Result<std::string> default_download_dir(App& app) {
  const auto downloads = app.folders().lookup(platform::Folder::downloads);
  if (!downloads || downloads->empty()) return fail("unknown path");
  return text::path_to_text(*downloads / kDefaultFolderName);
}

Result<std::string> get_download_folder_sync(App& app) {
  auto saved = read_saved_folder(app);
  if (!saved) return saved.failure();
  if (*saved && !text::is_blank(**saved)) return std::move(**saved);
  auto fallback = default_download_dir(app);
  if (!fallback) return fallback;
  // A failed save fails the whole call, although the default itself is known.
  if (auto stored = save_folder(app, *fallback); !stored) return stored.failure();
  return fallback;
}

std::optional<std::string> saved_download_folder_at_once(App& app) {
  auto saved = read_saved_folder_at_once(app);
  // The order matters: each test guards the dereference in the next.
  if (!saved || !*saved || text::is_blank(**saved)) return std::nullopt;
  return std::move(**saved);
}

Result<std::string> get_download_folder(App& app) {
  return get_download_folder_sync(app);
}

Result<std::optional<std::string>> pick_download_folder(App& app) {
  platform::FolderPickRequest request{std::string(kPickFolderTitle), std::nullopt};
  // A folder that cannot be resolved is no reason to withhold the dialog; it then opens
  // wherever the platform chooses.
  if (auto current = get_download_folder_sync(app)) {
    struct stat status {};
    // The default may not exist on disk yet; the request then keeps no start folder.
    if (::stat(current->c_str(), &status) == 0) request.start_folder = *current;
  }
  const auto chosen = app.folder_picker().pick_folder(request);
  if (!chosen) return std::optional<std::string>();
  std::string folder = text::path_to_text(*chosen);
  if (auto stored = save_folder(app, folder); !stored) return stored.failure();
  return std::optional<std::string>(std::move(folder));
}

}  // namespace vossel
