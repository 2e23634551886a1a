#pragma once
// Which local files a page may ask to read: never credential or key folders or the system's own
// folders, and otherwise only files in the user's own folders or on an external volume.

#include <filesystem>
#include <vector>

#include "base/result.h"
#include "commands/app.h"

namespace vossel {

// `canonical_path` must already be canonical (absolute, links resolved), since every rule is
// about where the file really is. Reads nothing from the file; resolving the download folder may
// save the default folder on first use.
Result<void> ensure_allowed_local_read_path(App& app, const std::filesystem::path& canonical_path);

// Appends the candidate's canonical form to `roots` unless it cannot be reached or an equal path
// (compared by components) is already there. A candidate that does not exist is skipped silently.
void push_canonical_root(std::vector<std::filesystem::path>& roots,
                         std::filesystem::path candidate);

}  // namespace vossel
