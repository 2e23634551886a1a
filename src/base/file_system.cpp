#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/file_descriptor.h"

namespace vossel {

std::string store_error(int error_number) {
  return std::system_category().message(error_number);
}

}  // namespace vossel

namespace vossel::fs {
namespace {

Failure errno_failure() {
  return fail(store_error(errno));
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
  // A target that could not be written in place (a folder, a read-only file) must still fail
  // with the system's own text, even though the rename below would go through.
  {
    FileDescriptor probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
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

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& file,
                                            std::size_t size_hint) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno_failure();
  std::vector<std::uint8_t> bytes;
  // One byte more than the hint lets the loop see the end without growing the buffer.
  bytes.resize(size_hint + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2 + 4096);
    const ssize_t n = ::read(fd.get(), bytes.data() + filled,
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

Result<std::filesystem::path> canonicalize(const std::filesystem::path& path) {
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
