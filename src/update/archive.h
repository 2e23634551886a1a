#pragma once
// Unpacking a release archive (a tar archive, usually gzip-compressed) into a fresh folder, with
// every entry checked first: nothing may land outside that folder or make it unsafe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace vossel::update {

// Bounds of one archive. A release is a few megabytes in a few dozen entries; the bounds leave
// ample room for growth while a hostile archive can neither fill the disk nor keep the installer
// busy for minutes. Reaching one refuses the archive with the text below it.
inline constexpr std::uint64_t kUnpackedLimitBytes = 256ull * 1024 * 1024;
// "the update archive unpacks to more than the limit of 256 MiB"
inline constexpr std::size_t kEntryLimit = 2000;
// "the update archive holds more than the limit of 2000 entries"
// The most that the download of an archive may bring: what the two bounds above let an archive
// hold, with room for its tar headers (a few hundred bytes an entry) and compression that cannot
// shrink it, so that every archive the unpacking takes can also be downloaded. A server that
// announces more is refused before a byte is written, and one that sends more, announced or not,
// is stopped at the limit.
inline constexpr std::uint64_t kDownloadLimitBytes = kUnpackedLimitBytes + 8ull * 1024 * 1024;
// "the update download is larger than the limit of 264 MiB"

// Unpacks the archive read from `archive_fd` (from its start) into `destination`, an existing
// empty folder. Refused, with the entry's name in the text: absolute paths, ".." components,
// symbolic or hard links that lead outside the folder (followed through the links unpacked
// before them, and checked once more in the finished tree, where a later link may have changed
// where an earlier one leads), device files, FIFOs and sockets, files with the set-user-ID or
// set-group-ID bit, and archives beyond the bounds above. A refusal may leave the entries before it
// in `destination`; the caller removes the folder.
Result<void> unpack_archive(int archive_fd, const std::filesystem::path& destination);

}  // namespace vossel::update
