#include "update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace vossel::update {
namespace {

struct ReaderDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterDeleter {
  void operator()(archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;
using Writer = std::unique_ptr<archive, WriterDeleter>;

std::string archive_message(archive* handle, const char* fallback) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : fallback;
}

// The entry's path with any "./" steps dropped, or a refusal when it is absolute or climbs.
// An empty result is the archive's root folder itself.
Result<std::string> clean_entry_path(std::string_view path) {
  if (path.starts_with('/')) {
    return fail("the update archive holds an entry with an absolute path: " + std::string(path));
  }
  std::string clean;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      return fail("the update archive holds an entry that leads out of its folder: " +
                  std::string(path));
    }
    if (!part.empty() && part != ".") {
      if (!clean.empty()) clean += '/';
      clean += part;
    }
    start = slash + 1;
  }
  return clean;
}

// True when a symbolic link at `link_path` (clean, relative to the tree) whose text is `target`
// resolves, step by step, to a place inside the tree.
bool link_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // The link's own folder is where its target is resolved from.
  int depth = 0;
  for (char c : link_path) depth += c == '/' ? 1 : 0;
  std::size_t start = 0;
  while (start <= target.size()) {
    const std::size_t slash = std::min(target.find('/', start), target.size());
    const std::string_view part = target.substr(start, slash - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return true;
}

Result<void> check_entry(archive_entry* entry, const std::string& path) {
  const auto type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  if (hardlink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    return fail("the update archive holds a special file (device, FIFO or socket): " + path);
  }
  if ((archive_entry_perm(entry) & (S_ISUID | S_ISGID)) != 0) {
    return fail("the update archive holds an entry with the set-user-ID or set-group-ID bit: " +
                path);
  }
  if (type == AE_IFLNK && hardlink == nullptr) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr || !link_stays_inside(path, target)) {
      return fail("the update archive holds a link that points out of its folder: " + path +
                  " -> " + (target != nullptr ? target : ""));
    }
  }
  return {};
}

}  // namespace

Result<void> unpack_archive(int archive_fd, const std::filesystem::path& destination) {
  if (lseek(archive_fd, 0, SEEK_SET) != 0) return fail("the update archive cannot be read");
  Reader reader(archive_read_new());
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_read_support_format_gnutar(reader.get());
  if (archive_read_open_fd(reader.get(), archive_fd, 1 << 16) != ARCHIVE_OK) {
    return fail("the update archive cannot be read: " +
                archive_message(reader.get(), "unknown format"));
  }
  Writer writer(archive_write_disk_new());
  // Our own checks come first and name what is wrong; libarchive's own guards against ".." and
  // against writing through links stay on behind them. (Its guard against absolute paths cannot:
  // every entry is written under the destination's absolute path.)
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  const std::string base = destination.native() + "/";
  std::vector<char> block(1 << 16);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) {
      return fail("the update archive cannot be read: " +
                  archive_message(reader.get(), "damaged archive"));
    }
    const char* raw_path = archive_entry_pathname(entry);
    auto path = clean_entry_path(raw_path != nullptr ? raw_path : "");
    if (!path) return path.failure();
    if (auto safe = check_entry(entry, *path); !safe) return safe;
    if (path->empty()) continue;  // the archive's own root folder: the destination already is it
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = clean_entry_path(hardlink);
      if (!target) return target.failure();
      if (target->empty()) {
        return fail("the update archive holds a link that points out of its folder: " + *path);
      }
      archive_entry_copy_hardlink(entry, (base + *target).c_str());
    }
    archive_entry_copy_pathname(entry, (base + *path).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 07777 & ~mode_t{S_ISVTX});
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      return fail("the update could not be unpacked: " +
                  archive_message(writer.get(), "unknown error"));
    }
    if (archive_entry_size(entry) > 0) {
      for (;;) {
        const la_ssize_t n = archive_read_data(reader.get(), block.data(), block.size());
        if (n < 0) {
          return fail("the update archive cannot be read: " +
                      archive_message(reader.get(), "damaged archive"));
        }
        if (n == 0) break;
        if (archive_write_data(writer.get(), block.data(), static_cast<std::size_t>(n)) < 0) {
          return fail("the update could not be unpacked: " +
                      archive_message(writer.get(), "unknown error"));
        }
      }
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      return fail("the update could not be unpacked: " +
                  archive_message(writer.get(), "unknown error"));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return fail("the update could not be unpacked: " +
                archive_message(writer.get(), "unknown error"));
  }
  return {};
}

}  // namespace vossel::update
