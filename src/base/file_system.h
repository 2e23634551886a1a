#pragma once
// Whole-file reads and writes, canonical paths and containment, with failures turned into the
// operating system's own description.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Replaces `target` with `bytes` so that readers see either the old complete file or the new
// complete file, never a part (a target holding a NUL fails with the system's "Invalid argument"):
// the bytes go to a hidden temporary file beside the target, which is flushed to the disk and then
// renamed over it. On failure the temporary file is removed.
Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Reads the whole file. `size_hint` (from an earlier status query) saves a reallocation.
Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& file,
                                            std::size_t size_hint = 0);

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
