#pragma once
// Writing a downloaded sample into the download folder, and the two rules it applies first: which
// names and sizes are accepted, and how a name is made safe to use as a file in that folder.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/incoming_bytes.h"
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

// A sample on its way into the download folder, taken chunk by chunk as it arrives. Opening it
// makes every check that the command makes before any byte is written (the name, its type, the
// announced size against the limit, the folder); the bytes then go to a temporary file beside
// their target, which takes the target's place only when commit finds that every announced byte
// has come. A sink dropped without committing leaves nothing behind, and a file of the same name
// stays as it was until the commit.
class DownloadSink {
 public:
  static Result<DownloadSink> open(App& app, std::string_view filename,
                                   std::uint64_t announced_size);

  // Fails with "File too large" once more bytes than the limit would be written, and refuses
  // more bytes than were announced.
  Result<void> write(std::span<const std::uint8_t> chunk);
  // The written file's path as text. Refuses a count other than the announced one.
  Result<std::string> commit() &&;

 private:
  DownloadSink(fs::ReplacementFile file, std::string target, std::uint64_t announced)
      : file_(std::move(file)), target_(std::move(target)), announced_(announced) {}

  fs::ReplacementFile file_;
  std::string target_;
  std::uint64_t announced_;
};

// The command, for bytes that arrive while it runs: opens a sink, writes every chunk as it comes
// and commits; a transfer that is cut or holds another count than announced leaves the folder
// as it was.
Result<std::string> write_download_file(App& app, std::string_view filename, IncomingBytes& bytes);

}  // namespace vossel
