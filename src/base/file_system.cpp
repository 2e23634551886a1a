#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vossel {

std::string store_error(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace vossel

namespace vossel::fs {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int FileDescriptor::close() {
  const int result = ::close(fd_);
  fd_ = -1;
  return result;
}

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

std::filesystem::path temporary_name_for(const std::filesystem::path& target) {
  // A leading dot keeps the file out of file managers, and the ".part" ending keeps it out of
  // the download listing, which only shows sample types.
  // The name is cut short so that a target near the length limit still gets a temporary file.
  static std::atomic<unsigned> counter{0};
  const std::string stem = target.filename().string().substr(0, 64);
  std::string name = "." + stem + "." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + ".part";
  return target.parent_path() / name;
}

}  // namespace

Result<void> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return fail(error.message());
  return {};
}

Result<void> replace_file(const std::filesystem::path& target,
                          std::span<const std::uint8_t> bytes) {
  if (holds_nul(target.native())) return nul_failure();
  // Something that exists but is neither a regular file nor a folder (a pipe, a device, also at
  // the end of a link) is not ours to replace, and opening it to probe could block on a pipe
  // without a reader or act on a device.
  struct stat status {};
  if (::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
      !S_ISDIR(status.st_mode)) {
    return fail("Not a file");
  }
  // A target that could not be written in place (a folder, a read-only file) must still fail
  // with the system's own text, even though the rename below would go through.
  {
    FileDescriptor probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (probe.get() < 0 && errno != ENOENT) return errno_failure();
  }
  const std::filesystem::path temporary = temporary_name_for(target);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) return errno_failure();
  const auto abandon = [&](Failure failure) -> Result<void> {
    ::unlink(temporary.c_str());
    return failure;
  };
  if (auto written = write_all(fd.get(), bytes); !written) return abandon(written.failure());
  if (::fdatasync(fd.get()) != 0) {
    return abandon(errno_failure());
  }
  if (fd.close() != 0) return abandon(errno_failure());
  if (::rename(temporary.c_str(), target.c_str()) != 0) return abandon(errno_failure());
  return {};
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
  const std::string link = "/proc/self/fd/" + std::to_string(file.get());
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return errno_failure();
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return std::filesystem::path(std::move(target));
    }
    if (target.size() >= kLongestPathRead) return fail(store_error(ENAMETOOLONG));
    target.resize(target.size() * 4);
  }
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
