#pragma once
// Writing a downloaded sample into the download folder, and the two rules it applies first: which
// names and sizes are accepted, and how a name is made safe to use as a file in that folder.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "commands/app.h"

namespace vossel {

// Fails with "File type not allowed" unless the lower-cased name ends with an allowed sample
// extension, then with "File too large" above the maximum download size. Looks at nothing else.
Result<void> validate_download_file(std::string_view filename, std::uint64_t size);

// Replaces the nine characters that file systems refuse or read as separators with "_" and trims
// white space from both ends; "download" when nothing is left.
std::string sanitize_filename(std::string_view filename);

// The command: refuses a name holding a NUL ("Invalid file name"), since the system would only
// see the part before it, whatever extension follows; then checks, resolves and creates the
// download folder, writes the bytes under the cleaned name (replacing a file of that name) and
// returns the written file's path as text.
Result<std::string> write_download_file(App& app, std::string_view filename,
                                        std::span<const std::uint8_t> bytes);

}  // namespace vossel
