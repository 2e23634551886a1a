#pragma once
// Whole-file reads and writes, canonical paths and containment, with failures turned into the
// operating system's own description.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vossel {

// The display text of a failure of the file system: the operating system's own description,
// with nothing added.
std::string store_error(int error_number);

}  // namespace vossel

namespace vossel::fs {

// Owns one open file descriptor and closes it when it goes out of scope.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  // Closes now and reports the result, since a failed close can mean lost data.
  int close();

 private:
  int fd_ = -1;
};

// A path or name holding a NUL byte cannot reach the system whole: every call would see only the
// part before the NUL and so act on a different file. Such text is refused, never shortened.
inline bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Creates the folder and every missing parent with the default permissions of a folder the user
// creates. An existing folder is fine.
Result<void> create_folders(const std::filesystem::path& folder);

// Replaces `target` with `bytes` so that readers see either the old complete file or the new
// complete file, never a part (a target holding a NUL fails with the system's "Invalid argument"):
// the bytes go to a hidden temporary file beside the target, which is flushed to the disk and then
// renamed over it. On failure the temporary file is removed. A target that exists but is not a
// regular file or a folder (a pipe, a device, also at the end of a link) fails with "Not a file".
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Whether opening follows a symbolic link in the last component of the path.
enum class FinalLink { follow, refuse };

// Opens an existing file for reading. Opening never waits, not even on a pipe that has no
// writer, so that the kind of what was opened can be checked before anything is read from it.
Result<FileDescriptor> open_for_reading(const std::filesystem::path& file, FinalLink link);

// Where the open file really is, as the system records it for the descriptor: every link
// resolved, whatever path it was opened by and whatever was renamed since.
Result<std::filesystem::path> path_of(const FileDescriptor& file);

// Reads the open file from where it stands (its start, when just opened) to its end; it must be
// a regular file ("Not a file" otherwise). At most `max_bytes + 1` bytes are ever read: a result
// longer than `max_bytes` means the file holds more than that, and the rest was never loaded.
// The buffer is sized once from the file's status, and sized again from a fresh status only when
// the file turns out to hold more than its status said.
Result<std::vector<std::uint8_t>> read_file(const FileDescriptor& file, std::uint64_t max_bytes);

// Opens the file (following links) and reads it as above.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& file,
                                            std::uint64_t max_bytes);

// Absolute, every symbolic link resolved, no "." or "..". Fails when nothing exists there.
Result<std::filesystem::path> canonicalize(const std::filesystem::path& path);

// True when `root`'s components are a leading run of `path`'s components (the root itself counts
// as inside). Compared component by component, so "/a/b2" is not inside "/a/b".
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// True when both name the same components ("/a//b/" equals "/a/b").
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

// Joins folder text and a file name with exactly one separator between them.
std::string join(std::string_view folder, std::string_view name);

}  // namespace vossel::fs
