#pragma once
// Unpacking a release archive (a tar archive, usually gzip-compressed) into a fresh folder, with
// every entry checked first: nothing may land outside that folder or make it unsafe.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vossel::update {

// Unpacks the archive read from `archive_fd` (from its start) into `destination`, an existing
// empty folder. Refused, with the entry's name in the text: absolute paths, ".." components,
// symbolic or hard links that lead outside the folder, device files, FIFOs and sockets, and
// files with the set-user-ID or set-group-ID bit. A refusal may leave the entries before it
// in `destination`; the caller removes the folder.
Result<void> unpack_archive(int archive_fd, const std::filesystem::path& destination);

}  // namespace vossel::update
