#pragma once
// The samples that lie in the download folder, one level deep, newest first; and the media type
// that a sample's name stands for.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/app.h"

namespace vossel {

struct DownloadFolderFile {
  std::string filename;  // the name as text (invalid UTF-8 replaced by U+FFFD)
  std::string path;      // the download folder text joined with the name
  std::uint64_t size = 0;
  std::int64_t modified_at = 0;  // whole seconds since 1970; 0 for any time before 1970
};

// The command: the regular files of the download folder whose names end with an allowed sample
// extension, newest first. A folder that does not exist gives an empty list.
Result<std::vector<DownloadFolderFile>> list_download_folder_files(App& app);

// "audio/wav", "audio/mpeg", ... by the end of the lower-cased name;
// "application/octet-stream" for everything else.
std::string guess_mime(std::string_view filename);

// The reply: a compact JSON array of objects with the keys filename, path, size, modified_at.
std::string to_json_text(const std::vector<DownloadFolderFile>& files);

}  // namespace vossel
