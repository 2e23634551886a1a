#include "base/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_file;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Every byte that a read call of this process has returned so far, as the kernel counts it.
std::uint64_t bytes_read_by_this_process() {
  char buffer[1024];
  const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open /proc/self/io");
  const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) throw std::runtime_error("cannot read /proc/self/io");
  buffer[n] = '\0';
  const char* field = std::strstr(buffer, "rchar: ");
  if (field == nullptr) throw std::runtime_error("no rchar in /proc/self/io");
  return std::strtoull(field + 7, nullptr, 10);
}

// The count read before a call includes the read of /proc/self/io itself that produced it.
constexpr std::uint64_t kCountingSlack = 1024;

TEST(ReadFile, NeverReadsMoreThanOneByteOverTheCap) {
  TempDir dir;
  const stdfs::path small = dir.path() / "small.wav";
  const stdfs::path large = dir.path() / "large.wav";
  write_file(small, "0123456789");
  write_file(large, std::string(1 << 20, 'x'));
  struct Case {
    const char* name;
    stdfs::path file;
    std::uint64_t max_bytes;
    std::size_t expected_size;
  } const cases[] = {
      {"under the cap", small, 100, 10}, {"exactly the cap", small, 10, 10},
      {"one byte over", small, 9, 10},   {"no bytes allowed", small, 0, 1},
      {"far over", large, 4096, 4097},
  };
  for (const auto& c : cases) {
    const std::uint64_t before = bytes_read_by_this_process();
    auto bytes = fs::read_file(c.file, c.max_bytes);
    const std::uint64_t read = bytes_read_by_this_process() - before;
    ASSERT_TRUE(bytes) << c.name << ": " << bytes.error();
    EXPECT_EQ(bytes->size(), c.expected_size) << c.name;
    EXPECT_EQ(text_of(*bytes), read_text(c.file).substr(0, c.expected_size)) << c.name;
    EXPECT_LE(read, c.expected_size + kCountingSlack) << c.name;
  }
}

// The process file system's files report a size of zero at the status query but hold text when
// read: a file that grew between the two, on demand.
TEST(ReadFile, FileHoldingMoreThanItsStatusSaidIsStillCapped) {
  ASSERT_EQ(stdfs::file_size("/proc/self/maps"), 0u);
  const std::uint64_t before = bytes_read_by_this_process();
  auto capped = fs::read_file(stdfs::path("/proc/self/maps"), 100);
  const std::uint64_t read = bytes_read_by_this_process() - before;
  ASSERT_TRUE(capped) << capped.error();
  EXPECT_EQ(capped->size(), 101u);
  EXPECT_LE(read, 101 + kCountingSlack);

  auto whole = fs::read_file(stdfs::path("/proc/self/status"), 1 << 20);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_LT(whole->size(), std::size_t{1} << 20);
  EXPECT_NE(text_of(*whole).find("\nPid:"), std::string::npos);
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  const stdfs::path pipe = dir.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const char* name;
    stdfs::path path;
    std::string expected;
  } cases[] = {
      {"pipe without a writer", pipe, "Not a file"},
      {"endless device", "/dev/zero", "Not a file"},
      {"folder", dir.path(), "Not a file"},
      {"missing", dir.path() / "missing.json", store_error(ENOENT)},
      {"NUL in the path", dir.path().string() + std::string("/\0x", 3), store_error(EINVAL)},
  };
  for (const auto& c : cases) {
    auto bytes = fs::read_file(c.path, 1 << 20);
    ASSERT_FALSE(bytes) << c.name;
    EXPECT_EQ(bytes.error(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vossel
