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

#include "base/file_descriptor.h"
#include "base/result.h"

namespace vossel {

// The display text of a failure of the file system: the operating system's own description,
// with nothing added.
std::string store_error(int error_number);

}  // namespace vossel

namespace vossel::fs {

// A path or name holding a NUL byte cannot reach the system whole: every call would see only the
// part before the NUL and so act on a different file. Such text is refused, never shortened.
inline bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// Creates the folder and every missing parent with the default permissions of a folder the user
// creates. An existing folder is fine.
Result<void> create_folders(const std::filesystem::path& folder);

// What replace_file does when the target is a symbolic link.
enum class TargetLink {
  // The link itself gives way to the new regular file; what it led to is left alone.
  replace,
  // The file at the end of the link (or chain of links) is replaced, and the links stay.
  write_through,
};

// Replaces `target` with `bytes` so that readers see either the old complete file or the new
// complete file, never a part. The bytes go to an unnamed temporary file in the target's folder
// (a hidden named one where the file system has no unnamed files), which is flushed to the disk,
// given a temporary name and renamed over the target. A process killed halfway so leaves nothing
// behind, or at worst a named temporary that remove_stale_temporaries recognises; on any other
// failure the temporary file is removed. An existing target keeps its permission bits.
//
// Only when no temporary file can be created beside the target at all (a folder we may not
// write to) is an existing writable target overwritten in place instead, which is not safe
// against a crash halfway; a write that fails after its temporary was created never touches the
// target. A target that is a folder fails with the system's "Is a directory", one that exists
// but is not a regular file (a pipe, a device) with "Not a file", and one holding a NUL with
// the system's "Invalid argument".
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                          TargetLink link);

// A file that replaces its target only once it is complete, written piece by piece: the bytes
// go to an unnamed temporary file in the target's folder (a hidden named one where the file
// system has none), and commit flushes it and renames it over the target. Until then the target,
// if any, is untouched, and dropping the file without committing leaves nothing behind; a
// process killed halfway leaves at worst a named temporary that remove_stale_temporaries
// recognises. An existing target keeps its permission bits. The written bytes are handed to the
// disk as they come, so that the flush at the end has little left to do.
//
// Unlike replace_file it never overwrites a target in place, even where the folder refuses new
// files: a transfer that stops halfway would then have destroyed the old file.
class ReplacementFile {
 public:
  // How many written bytes are handed to the disk at once, without waiting for them.
  static constexpr std::uint64_t kFlushStep = std::uint64_t{8} << 20;

  // Refuses, with the texts of replace_file, a target that is a folder or not a regular file.
  static Result<ReplacementFile> open(const std::filesystem::path& target, TargetLink link);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&& other) noexcept;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Discards the file unless it was committed.
  ~ReplacementFile();

  Result<void> write(std::span<const std::uint8_t> bytes);
  std::uint64_t written() const { return written_; }
  // Flushes the bytes to the disk and puts the file in the target's place. Once only; a failure
  // discards the file.
  Result<void> commit();

 private:
  friend Result<void> replace_file(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes, TargetLink link);
  ReplacementFile(FileDescriptor fd, std::filesystem::path named,
                  std::filesystem::path destination);
  void discard();

  FileDescriptor fd_;
  // The temporary file's name; empty while it is unnamed.
  std::filesystem::path named_;
  std::filesystem::path destination_;
  std::uint64_t written_ = 0;
  std::uint64_t handed_to_disk_ = 0;
};

// Removes the temporary files that replace_file left in `folder` when its process was killed:
// only regular files whose name has exactly the form of such a temporary, and only when the
// process that made one has ended. Everything else, and every failure, is left alone.
void remove_stale_temporaries(const std::filesystem::path& folder);

// A named temporary file's path beside `target`, of the form that remove_stale_temporaries
// recognises, for a writer that lands a file of its own by renaming it over the target.
std::filesystem::path temporary_name_for(const std::filesystem::path& target);

// For tests: makes replace_file behave as on a file system without unnamed temporary files.
enum class UnnamedTemporaries { used_where_possible, never_used };
void set_unnamed_temporaries_for_testing(UnnamedTemporaries use);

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

// Reads up to `into.size()` bytes of the open file from `offset`, without moving its position;
// fewer only where the file ends sooner.
Result<std::size_t> read_at(const FileDescriptor& file, std::uint64_t offset,
                            std::span<std::uint8_t> into);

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
