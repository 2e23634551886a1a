#pragma once
// Where the store that a page names lives: a path inside the app's data folder, read strictly so
// that no name reaches a file outside it.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vossel {

// The file of the store a page names `name`, a path relative to the app's data folder `data_dir`.
// Refused, each with its own text: an empty name, a NUL, an absolute path, a ".." component, a
// name of the folder itself or ending in "/", and a name that leads out of the folder through a
// symbolic link (dangling links included), followed link by link. The settings file itself is
// the exception: the app keeps it wherever its link leads, so a page may open it too. A link
// that stays inside names the store of its target, so that one file never has two stores.
Result<std::filesystem::path> store_file_for_name(const std::filesystem::path& data_dir,
                                                  std::string_view name);

}  // namespace vossel
