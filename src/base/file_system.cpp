#include "base/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/file_descriptor.h"

namespace vossel {

std::string store_error(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace vossel

namespace vossel::fs {

namespace {

// How far a buffer grows at least when a file turns out to hold more than its status said.
constexpr std::uint64_t kGrowthStep = 64 * 1024;

// The longest path that path_of reads back from the system.
constexpr std::size_t kLongestPathRead = 64 * 1024;

Failure errno_failure() {
  return fail(store_error(errno));
}

// The system's own answer to a path it could never be given whole.
Failure nul_failure() {
  return fail(store_error(EINVAL));
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    // Linux writes at most about 2 GiB per call; larger buffers go in pieces.
    const std::size_t chunk = std::min<std::size_t>(bytes.size() - written, std::size_t{1} << 30);
    const ssize_t n = ::write(fd, bytes.data() + written, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    written += static_cast<std::size_t>(n);
  }
  return {};
}

// The longest part of the target's name that a named temporary file repeats. The name is cut
// short so that a target near the length limit still gets a temporary file.
constexpr std::size_t kTemporaryStemLength = 64;
constexpr std::string_view kTemporaryEnding = ".part";
// A network session that downloads into a temporary writes its bytes beside it under this
// further ending until the transfer is complete; a process killed halfway leaves that one too.
constexpr std::string_view kPartialDownloadEnding = ".wkdownload";

// Takes ".<digits>" off the end of `text` and returns the number, or nullopt when the end has
// another form.
std::optional<std::uint64_t> take_trailing_number(std::string_view& text) {
  const std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view digits = text.substr(dot + 1);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  text = text.substr(0, dot);
  return value;
}

// The process that made a file of this name, when the name has exactly the form that
// temporary_name_for gives (or that form with the network session's partial ending); nullopt for
// every other name.
std::optional<pid_t> temporary_writer(std::string_view name) {
  if (name.ends_with(kPartialDownloadEnding)) name.remove_suffix(kPartialDownloadEnding.size());
  if (!name.starts_with('.') || !name.ends_with(kTemporaryEnding)) return std::nullopt;
  name.remove_suffix(kTemporaryEnding.size());
  if (!take_trailing_number(name)) return std::nullopt;  // the counter
  const auto writer = take_trailing_number(name);
  if (!writer || *writer == 0 || *writer > static_cast<std::uint64_t>(INT_MAX)) {
    return std::nullopt;
  }
  // What is left is the leading dot and the start of the target's name.
  if (name.size() < 2 || name.size() > 1 + kTemporaryStemLength) return std::nullopt;
  return static_cast<pid_t>(*writer);
}

// Closes a folder stream when its owner goes out of scope.
struct FolderCloser {
  void operator()(DIR* stream) const { ::closedir(stream); }
};

// True when the process is known to have ended. A process that we may not signal is running.
bool has_ended(pid_t process) {
  return ::kill(process, 0) != 0 && errno == ESRCH;
}

// The text of a symbolic link.
Result<std::string> read_link(const std::filesystem::path& link) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return errno_failure();
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= kLongestPathRead) return fail(store_error(ENAMETOOLONG));
    target.resize(target.size() * 4);
  }
}

// The system follows at most this many links in one path before it fails with ELOOP.
constexpr int kMostLinksFollowed = 40;

// Where a chain of symbolic links that starts at `path` ends: the first path that is not a link,
// which need not exist yet. Links inside the folders on the way are left for the system.
Result<std::filesystem::path> end_of_links(std::filesystem::path path) {
  for (int followed = 0; followed <= kMostLinksFollowed; ++followed) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return path;
      return errno_failure();
    }
    if (!S_ISLNK(status.st_mode)) return path;
    auto text = read_link(path);
    if (!text) return text.failure();
    std::filesystem::path next(std::move(*text));
    path = next.is_absolute() ? std::move(next) : path.parent_path() / next;
  }
  return fail(store_error(ELOOP));
}

std::atomic<UnnamedTemporaries> unnamed_temporaries{UnnamedTemporaries::used_where_possible};

// Opens an unnamed file in `folder` that becomes part of the folder only when it is linked in.
// Fails with EOPNOTSUPP (or the system's own refusal, EISDIR or EINVAL on older kernels) where
// the file system has no such files.
FileDescriptor open_unnamed_temporary(const std::filesystem::path& folder) {
  if (unnamed_temporaries.load() == UnnamedTemporaries::never_used) {
    errno = EOPNOTSUPP;
    return FileDescriptor();
  }
  const char* where = folder.empty() ? "." : folder.c_str();
  return FileDescriptor(::open(where, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
}

bool means_no_unnamed_temporaries(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The errors of creating a file in a folder that we may not change, as opposed to a folder that
// is missing or full.
bool means_folder_refuses_new_files(int error) {
  return error == EACCES || error == EROFS || error == EPERM;
}

// Rewrites the open file with `bytes`: its own blocks are overwritten and it is then cut to the
// new length. Unlike a replacement this is not safe against a crash halfway, which is why it is
// only the way out when no temporary file can be made beside the target.
Result<void> overwrite(FileDescriptor& file, std::span<const std::uint8_t> bytes) {
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (::ftruncate(file.get(), static_cast<off_t>(bytes.size())) != 0) return errno_failure();
  if (::fdatasync(file.get()) != 0) return errno_failure();
  if (file.close() != 0) return errno_failure();
  return {};
}

// What stands at a file's place before it is replaced: a regular file, opened for writing and
// its mode kept for the new one, or nothing.
struct Existing {
  FileDescriptor in_place;
  std::optional<mode_t> kept_mode;
};

// What is there now decides what may be done. A folder, or something that is not a regular file
// (a pipe, a device), is not ours to replace; opening it to probe could block on a pipe without a
// reader or act on a device. A regular file is opened for writing, both so that a file we may not
// write fails with the system's own text even though the rename would go through, and so that it
// can be written in place if no temporary file can be made.
Result<Existing> open_existing(const std::filesystem::path& destination) {
  Existing found;
  struct stat existing {};
  if (::lstat(destination.c_str(), &existing) != 0) {
    if (errno != ENOENT) return errno_failure();
    return found;
  }
  if (S_ISDIR(existing.st_mode)) return fail(store_error(EISDIR));
  if (S_ISREG(existing.st_mode)) {
    found.in_place =
        FileDescriptor(::open(destination.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!found.in_place.is_open()) return errno_failure();
    found.kept_mode = existing.st_mode & 07777;
  } else if (!S_ISLNK(existing.st_mode)) {
    // A link is only found here when it is to be replaced, and then it simply gives way.
    return fail("Not a file");
  }
  return found;
}

// The bytes go to an unnamed file where the file system has them, so that a process killed
// while writing leaves nothing behind; otherwise to a named one, which a later run removes, and
// whose name `named` is given. When neither opens, errno says why.
FileDescriptor open_temporary(const std::filesystem::path& destination,
                              std::filesystem::path& named) {
  FileDescriptor fd = open_unnamed_temporary(destination.parent_path());
  if (!fd.is_open() && means_no_unnamed_temporaries(errno)) {
    named = temporary_name_for(destination);
    fd = FileDescriptor(::open(named.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  }
  return fd;
}

}  // namespace

// The form is ".<name>.<process id>.<counter>.part". A leading dot keeps the file out of file
// managers, the ".part" ending keeps it out of the download listing, which only shows sample
// types, and the process id tells a later run whether its writer is still at work.
std::filesystem::path temporary_name_for(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  const std::string stem = target.filename().string().substr(0, kTemporaryStemLength);
  std::string name = "." + stem + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + std::string(kTemporaryEnding);
  return target.parent_path() / name;
}

Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  return {};
}

namespace {

// The file a replacement of `target` writes: the target itself, or the file its links lead to.
Result<std::filesystem::path> destination_of(const std::filesystem::path& target, TargetLink link) {
  if (holds_nul(target.native())) return nul_failure();
  if (link == TargetLink::write_through) return end_of_links(target);
  return target;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                          TargetLink link) {
  auto found = destination_of(target, link);
  if (!found) return found.failure();
  std::filesystem::path destination = std::move(*found);
  auto existing = open_existing(destination);
  if (!existing) return existing.failure();
  std::filesystem::path named;
  FileDescriptor fd = open_temporary(destination, named);
  if (!fd.is_open()) {
    const int error = errno;
    if (existing->in_place.is_open() && means_folder_refuses_new_files(error)) {
      return overwrite(existing->in_place, bytes);
    }
    return fail(store_error(error));
  }
  existing->in_place = FileDescriptor();
  auto file = ReplacementFile(std::move(fd), std::move(named), std::move(destination));
  if (existing->kept_mode && ::fchmod(file.fd_.get(), *existing->kept_mode) != 0) {
    return errno_failure();
  }
  if (auto written = file.write(bytes); !written) return written;
  return file.commit();
}

Result<ReplacementFile> ReplacementFile::open(const std::filesystem::path& target,
                                              TargetLink link) {
  auto found = destination_of(target, link);
  if (!found) return found.failure();
  std::filesystem::path destination = std::move(*found);
  auto existing = open_existing(destination);
  if (!existing) return existing.failure();
  existing->in_place = FileDescriptor();
  std::filesystem::path named;
  FileDescriptor fd = open_temporary(destination, named);
  if (!fd.is_open()) return errno_failure();
  ReplacementFile file(std::move(fd), std::move(named), std::move(destination));
  if (existing->kept_mode && ::fchmod(file.fd_.get(), *existing->kept_mode) != 0) {
    return errno_failure();
  }
  return file;
}

ReplacementFile::ReplacementFile(FileDescriptor fd, std::filesystem::path named,
                                 std::filesystem::path destination)
    : fd_(std::move(fd)), named_(std::move(named)), destination_(std::move(destination)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::move(other.fd_)),
      named_(std::exchange(other.named_, {})),
      destination_(std::move(other.destination_)),
      written_(other.written_),
      handed_to_disk_(other.handed_to_disk_) {}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::move(other.fd_);
    named_ = std::exchange(other.named_, {});
    destination_ = std::move(other.destination_);
    written_ = other.written_;
    handed_to_disk_ = other.handed_to_disk_;
  }
  return *this;
}

ReplacementFile::~ReplacementFile() {
  discard();
}

void ReplacementFile::discard() {
  // An unnamed file vanishes with its descriptor; a named one must be removed.
  if (!named_.empty()) ::unlink(named_.c_str());
  named_.clear();
  fd_ = FileDescriptor();
}

Result<void> ReplacementFile::write(std::span<const std::uint8_t> bytes) {
  if (!fd_.is_open()) return fail(store_error(EBADF));
  if (auto written = write_all(fd_.get(), bytes); !written) return written;
  written_ += bytes.size();
  // Starting the write-back of each full step now lets the disk work while the next bytes
  // arrive; the call does not wait for it, and the flush at the end waits for what is left.
  if (written_ - handed_to_disk_ >= kFlushStep) {
    (void)::sync_file_range(fd_.get(), static_cast<off_t>(handed_to_disk_),
                            static_cast<off_t>(written_ - handed_to_disk_), SYNC_FILE_RANGE_WRITE);
    handed_to_disk_ = written_;
  }
  return {};
}

Result<void> ReplacementFile::commit() {
  if (!fd_.is_open()) return fail(store_error(EBADF));
  const auto abandon = [this](Failure failure) -> Result<void> {
    discard();
    return failure;
  };
  if (::fdatasync(fd_.get()) != 0) return abandon(errno_failure());
  if (named_.empty()) {
    // The unnamed file gets a name only now that its bytes are on the disk. Linking cannot
    // replace an existing file, so it gets a temporary name, and the rename below then
    // replaces the target in one step.
    std::filesystem::path named = temporary_name_for(destination_);
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return abandon(errno_failure());
    }
    named_ = std::move(named);
  }
  if (fd_.close() != 0) return abandon(errno_failure());
  if (::rename(named_.c_str(), destination_.c_str()) != 0) return abandon(errno_failure());
  named_.clear();
  return {};
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, FolderCloser> stream(::opendir(folder.c_str()));
  if (stream == nullptr) return;
  const int folder_fd = ::dirfd(stream.get());
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(stream.get())) {
    const auto writer = temporary_writer(entry->d_name);
    if (!writer || *writer == self || !has_ended(*writer)) continue;
    struct stat status {};
    if (::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode)) {
      continue;
    }
    ::unlinkat(folder_fd, entry->d_name, 0);
  }
}

void set_unnamed_temporaries_for_testing(UnnamedTemporaries use) {
  unnamed_temporaries.store(use);
}

Result<FileDescriptor> open_for_reading(const std::filesystem::path& file, FinalLink link) {
  if (holds_nul(file.native())) return nul_failure();
  // Without O_NONBLOCK, opening a pipe waits for a writer, possibly forever. Reads from a regular
  // file are not affected by the flag.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (link == FinalLink::refuse) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(file.c_str(), flags));
  if (!fd.is_open()) return errno_failure();
  return fd;
}

Result<std::filesystem::path> path_of(const FileDescriptor& file) {
  auto target = read_link("/proc/self/fd/" + std::to_string(file.get()));
  if (!target) return target.failure();
  return std::filesystem::path(std::move(*target));
}

Result<std::vector<std::uint8_t>> read_file(const FileDescriptor& file, std::uint64_t max_bytes) {
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return errno_failure();
  if (!S_ISREG(status.st_mode)) return fail("Not a file");
  // The most bytes ever read: one more than allowed, so that a file over the limit shows itself.
  const std::uint64_t most = max_bytes == UINT64_MAX ? max_bytes : max_bytes + 1;
  const auto capacity_for = [most](std::uint64_t size) {
    // One byte more than the size lets the loop see the end without growing the buffer.
    return static_cast<std::size_t>(std::min(size, most - 1) + 1);
  };
  std::vector<std::uint8_t> bytes(capacity_for(static_cast<std::uint64_t>(status.st_size)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (filled >= most) break;
      // The file holds more than its status said: it grew, or its file system reports no size
      // (as the process file system does). The buffer is sized again from a fresh status, and
      // by at least one step so that a file that reports no size still gets read.
      if (::fstat(file.get(), &status) != 0) return errno_failure();
      const auto reported = static_cast<std::uint64_t>(status.st_size);
      bytes.resize(capacity_for(std::max<std::uint64_t>(reported, filled + kGrowthStep)));
    }
    const ssize_t n = ::read(file.get(), bytes.data() + filled,
                             std::min<std::size_t>(bytes.size() - filled, std::size_t{1} << 30));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

Result<std::size_t> read_at(const FileDescriptor& file, std::uint64_t offset,
                            std::span<std::uint8_t> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t n = ::pread(file.get(), into.data() + filled,
                              std::min<std::size_t>(into.size() - filled, std::size_t{1} << 30),
                              static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure();
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& file,
                                            std::uint64_t max_bytes) {
  auto opened = open_for_reading(file, FinalLink::follow);
  if (!opened) return opened.failure();
  return read_file(*opened, max_bytes);
}

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
  if (holds_nul(path.native())) return nul_failure();
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return errno_failure();
  std::filesystem::path canonical(resolved);
  std::free(resolved);
  return canonical;
}

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto path_part = path.begin();
  for (const auto& root_part : root) {
    if (root_part.empty()) continue;  // a trailing separator adds an empty component
    while (path_part != path.end() && path_part->empty()) ++path_part;
    if (path_part == path.end() || *path_part != root_part) return false;
    ++path_part;
  }
  return true;
}

bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  return is_inside(a, b) && is_inside(b, a);
}

std::string join(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && joined.back() != '/') joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace vossel::fs
