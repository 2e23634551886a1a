#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <vector>

#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "update/echo.h"
#include "update/system_libraries.h"

namespace vossel::update {
namespace {

// libarchive's functions. Unpacking begins in unpack_archive, which fails when the library cannot
// be loaded, so everything after it finds the table loaded.
const ArchiveFunctions& libarchive() {
  return archive_library()->functions;
}

struct ReaderDeleter {
  void operator()(archive* reader) const { libarchive().read_free(reader); }
};
struct WriterDeleter {
  void operator()(archive* writer) const { libarchive().write_free(writer); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

std::string archive_message(archive* handle, const char* fallback) {
  const char* text = libarchive().error_string(handle);
  return echoed(text != nullptr ? text : fallback);
}

Failure too_large() {
  return fail("the update archive unpacks to more than the limit of " +
              std::to_string(kUnpackedLimitBytes / (1024 * 1024)) + " MiB");
}

// The entry's path with any "./" steps dropped, or a refusal when it is absolute or climbs.
// An empty result is the archive's root folder itself.
Result<std::string> clean_entry_path(std::string_view path) {
  if (path.starts_with('/')) {
    return fail("the update archive holds an entry with an absolute path: " + echoed(path));
  }
  std::string clean;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      return fail("the update archive holds an entry that leads out of its folder: " +
                  echoed(path));
    }
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    start = slash + 1;
  }
  return clean;
}

// The kernel follows at most this many links while it resolves one path; a walk that needs more
// is a loop, which no release holds.
constexpr int kLinkHops = 40;

void append_parts(std::string_view path, std::deque<std::string>& parts) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    parts.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string joined(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

// True when `path` (relative to the tree whose folder is `root_fd`) resolves to a place inside
// the tree, followed step by step as the kernel would, through the links already in the tree. A
// step that does not exist yet is taken as written; a link met on the way is replaced by its
// text, so a chain of links that each look harmless alone is judged by where it ends.
bool resolves_inside(int root_fd, std::string_view path) {
  if (path.starts_with('/')) return false;
  std::vector<std::string> at;
  std::deque<std::string> pending;
  append_parts(path, pending);
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    const std::string here = joined(at);
    struct stat status {};
    if (fstatat(root_fd, here.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(status.st_mode)) {
      continue;
    }
    if (++hops > kLinkHops) return false;
    std::string target(static_cast<std::size_t>(status.st_size) + 1, '\0');
    const ssize_t length = readlinkat(root_fd, here.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return false;
    target.resize(static_cast<std::size_t>(length));
    if (target.starts_with('/')) return false;
    at.pop_back();
    std::deque<std::string> expanded;
    append_parts(target, expanded);
    pending.insert(pending.begin(), expanded.begin(), expanded.end());
  }
  return true;
}

// A symbolic link's text resolved from the link's own folder.
bool link_resolves_inside(int root_fd, std::string_view link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  const std::size_t slash = link_path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : link_path.substr(0, slash);
  if (folder.empty()) return resolves_inside(root_fd, target);
  return resolves_inside(root_fd, std::string(folder) + "/" + std::string(target));
}

Failure link_out(std::string_view entry, std::string_view target) {
  return fail("the update archive holds a link that points out of its folder: " + echoed(entry) +
              " -> " + echoed(target));
}

Result<void> check_entry(archive_entry* entry, const std::string& path) {
  const auto type = libarchive().entry_filetype(entry);
  const char* hardlink = libarchive().entry_hardlink(entry);
  if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    return fail("the update archive holds a special file (device, FIFO or socket): " +
                echoed(path));
  }
  if ((libarchive().entry_perm(entry) & (S_ISUID | S_ISGID)) != 0) {
    return fail("the update archive holds an entry with the set-user-ID or set-group-ID bit: " +
                echoed(path));
  }
  return {};
}

// The system's own text when it gave one (a full disk says "No space left on device"), else
// libarchive's.
Failure unpack_failure(archive* writer) {
  const int error_number = libarchive().error_number(writer);
  return fail(
      "the update could not be unpacked: " +
      (error_number > 0 ? store_error(error_number) : archive_message(writer, "unknown error")));
}

// Every link of the finished tree, judged where it now stands: a link unpacked later may sit on
// the way of one unpacked earlier, and a hard link to a symbolic link is one more of them.
Result<void> check_finished_links(int root_fd, const std::filesystem::path& tree) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error) || error) continue;
    const std::string relative = it->path().lexically_relative(tree).native();
    const std::string target = std::filesystem::read_symlink(it->path(), error).native();
    if (error || !link_resolves_inside(root_fd, relative, target)) {
      return link_out(relative, target);
    }
  }
  if (error) return fail("the update could not be unpacked: " + store_error(error.value()));
  return {};
}

// One unpacking under way: the archive, the tree it is written to, and what it has used up.
struct Unpacking {
  archive* reader = nullptr;
  archive* writer = nullptr;
  int root = -1;
  // The destination's path with a slash, put before each entry's cleaned path.
  std::string base;
  std::vector<char> block = std::vector<char>(1 << 16);
  std::size_t entries = 0;
  std::uint64_t unpacked_bytes = 0;
};

// Refuses a link that leads out of the tree, and points a hard link at its target in the tree.
Result<void> place_link(const Unpacking& state, archive_entry* entry, const std::string& path) {
  if (const char* hardlink = libarchive().entry_hardlink(entry)) {
    // The target must already be in the tree, reached without leaving it on the way.
    auto target = clean_entry_path(hardlink);
    if (!target || target->empty() || !resolves_inside(state.root, *target)) {
      return link_out(path, hardlink);
    }
    libarchive().entry_copy_hardlink(entry, (state.base + *target).c_str());
  } else if (libarchive().entry_filetype(entry) == AE_IFLNK) {
    const char* target = libarchive().entry_symlink(entry);
    if (target == nullptr || !link_resolves_inside(state.root, path, target)) {
      return link_out(path, target != nullptr ? target : "");
    }
  }
  return {};
}

// Copies the entry's bytes, counting them against the unpacked bound as they are read.
Result<void> copy_data(Unpacking& state) {
  for (;;) {
    const la_ssize_t n =
        libarchive().read_data(state.reader, state.block.data(), state.block.size());
    if (n < 0) {
      return fail("the update archive cannot be read: " +
                  archive_message(state.reader, "damaged archive"));
    }
    if (n == 0) return {};
    state.unpacked_bytes += static_cast<std::uint64_t>(n);
    if (state.unpacked_bytes > kUnpackedLimitBytes) return too_large();
    if (libarchive().write_data(state.writer, state.block.data(), static_cast<std::size_t>(n)) <
        0) {
      return unpack_failure(state.writer);
    }
  }
}

// Checks one entry and writes it under the destination.
Result<void> unpack_entry(Unpacking& state, archive_entry* entry) {
  if (++state.entries > kEntryLimit) {
    return fail("the update archive holds more than the limit of " + std::to_string(kEntryLimit) +
                " entries");
  }
  const char* raw_path = libarchive().entry_pathname(entry);
  auto path = clean_entry_path(raw_path != nullptr ? raw_path : "");
  if (!path) return path.failure();
  if (auto safe = check_entry(entry, *path); !safe) return safe;
  if (path->empty()) return {};  // the archive's own root folder: the destination already is it
  // The announced size is refused before anything is written; the bytes read are counted too.
  const la_int64_t announced = libarchive().entry_size(entry);
  if (announced > 0 &&
      static_cast<std::uint64_t>(announced) > kUnpackedLimitBytes - state.unpacked_bytes) {
    return too_large();
  }
  if (auto placed = place_link(state, entry, *path); !placed) return placed;
  libarchive().entry_copy_pathname(entry, (state.base + *path).c_str());
  libarchive().entry_set_perm(entry, libarchive().entry_perm(entry) & 07777 & ~mode_t{S_ISVTX});
  if (libarchive().write_header(state.writer, entry) < ARCHIVE_WARN) {
    return unpack_failure(state.writer);
  }
  if (libarchive().entry_size(entry) > 0) {
    if (auto copied = copy_data(state); !copied) return copied;
  }
  if (libarchive().write_finish_entry(state.writer) < ARCHIVE_WARN) {
    return unpack_failure(state.writer);
  }
  return {};
}

}  // namespace

Result<void> unpack_archive(int archive_fd, const std::filesystem::path& destination) {
  if (const auto& library = archive_library(); !library) return library.failure();
  if (lseek(archive_fd, 0, SEEK_SET) != 0) return fail("the update archive cannot be read");
  Reader reader(libarchive().read_new());
  libarchive().read_support_filter_all(reader.get());
  libarchive().read_support_format_tar(reader.get());
  libarchive().read_support_format_gnutar(reader.get());
  if (libarchive().read_open_fd(reader.get(), archive_fd, 1 << 16) != ARCHIVE_OK) {
    return fail("the update archive cannot be read: " +
                archive_message(reader.get(), "unknown format"));
  }
  Writer writer(libarchive().write_disk_new());
  // Our own checks come first and name what is wrong; libarchive's own guards against ".." and
  // against writing through links stay on behind them. (Its guard against absolute paths cannot:
  // every entry is written under the destination's absolute path.)
  libarchive().write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  FileDescriptor root(open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail("the update could not be unpacked: " + store_error(errno));
  Unpacking state{reader.get(), writer.get(), root.get(), destination.native() + "/"};
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = libarchive().read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return fail("the update archive cannot be read: " +
                  archive_message(reader.get(), "damaged archive"));
    }
    if (auto unpacked = unpack_entry(state, entry); !unpacked) return unpacked;
  }
  if (libarchive().write_close(writer.get()) != ARCHIVE_OK) return unpack_failure(writer.get());
  return check_finished_links(root.get(), destination);
}

}  // namespace vossel::update
