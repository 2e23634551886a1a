/*
 * Runs the file functions of vossel::fs on real temporary folders and checks the returned result
 * together with what is left on disk: content, mode, links and stray names. Reads are measured
 * with the kernel's own byte counter, taken just before and just after the call, so reading too
 * much shows even when the result has the right size. TemporariesInThisScope switches replace_file
 * between unnamed and named temporary files, and some tests run once with each kind. Writers
 * killed halfway show what an interrupted replacement leaves behind and what
 * remove_stale_temporaries then clears away.
 */
#include "base/file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::names_in;
using testing::PermissionChecksOnThisThread;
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
  // Skips the seven characters of the label: for "rchar: 3980" the pointer moves to the 3, and the
  // conversion stops at the line end.
  return std::strtoull(field + 7, nullptr, 10);
}

// The count read before a call includes the read of /proc/self/io itself that produced it.
constexpr std::uint64_t kCountingSlack = 1024;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Uses lstat, so a link is reported as a link. The type bits stay in the result, which lets a test
// compare with S_IFREG | 0640 and check kind and permissions at once.
mode_t mode_of(const stdfs::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) throw std::runtime_error("cannot stat " + file.string());
  return status.st_mode;
}

mode_t current_umask() {
  // The mask can be read by this call only by setting it, so it is zero for a moment in the whole
  // process; no other thread may create files meanwhile.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Sets how replace_file makes its temporary files for as long as it lives: `never_used` stands
// for a file system that has no unnamed files.
class TemporariesInThisScope {
 public:
  explicit TemporariesInThisScope(fs::UnnamedTemporaries use) {
    fs::set_unnamed_temporaries_for_testing(use);
  }
  ~TemporariesInThisScope() {
    // Goes back to the default and not to the value found before, so two of these must not be
    // nested.
    fs::set_unnamed_temporaries_for_testing(fs::UnnamedTemporaries::used_where_possible);
  }
  TemporariesInThisScope(const TemporariesInThisScope&) = delete;
  TemporariesInThisScope& operator=(const TemporariesInThisScope&) = delete;
};

constexpr fs::UnnamedTemporaries kBothKindsOfTemporary[] = {
    fs::UnnamedTemporaries::used_where_possible, fs::UnnamedTemporaries::never_used};

TEST(ReadFile, NeverReadsMoreThanOneByteOverTheCap) {
  TempDir dir;
  const stdfs::path small = dir.path() / "small.wav";
  const stdfs::path large = dir.path() / "large.wav";
  write_file(small, "0123456789");
  write_file(large, std::string(1 << 20, 'x'));
  // A result of cap + 1 bytes is how a caller learns that the file is too big: for the ten-byte
  // file a cap of 10 gives 10 bytes, which fits, and a cap of 9 also gives 10, which is over.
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
    // For the large file the bound is 4097 + 1024 = 5121 bytes, while reading it whole and cutting
    // the result would count over a million.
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

  // The status query gives no useful size here either, yet the whole text must come back, so
  // reading may not stop at the size that was reported.
  auto whole = fs::read_file(stdfs::path("/proc/self/status"), 1 << 20);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_LT(whole->size(), std::size_t{1} << 20);
  EXPECT_NE(text_of(*whole).find("\nPid:"), std::string::npos);
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  TempDir dir;
  const stdfs::path pipe = dir.path() / "pipe.json";
  // Opening a pipe for reading normally blocks until a writer comes, so a plain open would hang
  // the test here rather than fail it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The NUL row gives the length because the literal would otherwise end at the NUL. Handed on as
  // a C string, that path would be cut to the folder with a slash and name something else.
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

TEST(ReplaceFile, KeepsTheModeOfTheFileItReplaces) {
  for (const auto use : kBothKindsOfTemporary) {
    const TemporariesInThisScope temporaries(use);
    TempDir dir;
    for (const mode_t mode : {0600, 0640, 0755, 0604}) {
      const stdfs::path file = dir.path() / ("mode-" + std::to_string(mode) + ".json");
      write_file(file, "old");
      // chmod is not subject to the umask, so the file has exactly this mode before it is
      // replaced.
      ASSERT_EQ(::chmod(file.c_str(), mode), 0);
      ASSERT_TRUE(fs::replace_file(file, bytes_of("new"), fs::TargetLink::write_through));
      EXPECT_EQ(read_text(file), "new") << std::oct << mode;
      EXPECT_EQ(mode_of(file), S_IFREG | mode) << std::oct << mode;
    }
    // A new file gets the permissions of any file the user creates.
    ASSERT_TRUE(
        fs::replace_file(dir.path() / "fresh.json", bytes_of("x"), fs::TargetLink::write_through));
    // With a umask of 022 this is 0644; a temporary that kept a private mode such as 0600 would
    // show up here.
    EXPECT_EQ(mode_of(dir.path() / "fresh.json"), S_IFREG | (0666 & ~current_umask()));
  }
}

TEST(ReplaceFile, WritesThroughLinksOnlyWhenAskedTo) {
  TempDir dir;
  const stdfs::path real = dir.path() / "dotfiles/settings.json";
  const stdfs::path link = dir.path() / "link.json";
  const stdfs::path link_to_link = dir.path() / "link-to-link.json";
  write_file(real, "old");
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  // A relative target counts from the link's own folder, not from the working folder of the test,
  // and replace_file has to follow it that way.
  stdfs::create_symlink("dotfiles/settings.json", link);
  stdfs::create_symlink(link, link_to_link);

  ASSERT_TRUE(fs::replace_file(link_to_link, bytes_of("through"), fs::TargetLink::write_through));
  EXPECT_TRUE(stdfs::is_symlink(link_to_link));
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_EQ(read_text(real), "through");
  EXPECT_EQ(mode_of(real), S_IFREG | 0600);
  // No temporary may stay beside the real file, which is two links away from the path that was
  // passed in.
  EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"settings.json"});

  // A link whose file does not exist yet gets that file.
  const stdfs::path dangling = dir.path() / "dangling.json";
  stdfs::create_symlink("dotfiles/later.json", dangling);
  ASSERT_TRUE(fs::replace_file(dangling, bytes_of("later"), fs::TargetLink::write_through));
  EXPECT_TRUE(stdfs::is_symlink(dangling));
  EXPECT_EQ(read_text(dir.path() / "dotfiles/later.json"), "later");

  // With replace the link itself gives way to a new file, and the file it pointed to keeps the
  // text from the first call.
  ASSERT_TRUE(fs::replace_file(link, bytes_of("replaced"), fs::TargetLink::replace));
  EXPECT_FALSE(stdfs::is_symlink(link));
  EXPECT_EQ(read_text(link), "replaced");
  EXPECT_EQ(read_text(real), "through");
}

TEST(ReplaceFile, RefusesTargetsThatAreNotRegularFiles) {
  TempDir dir;
  const stdfs::path pipe = dir.path() / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const stdfs::path device_link = dir.path() / "device.json";
  // /dev/null would take the bytes without an error, so it takes a check of the type to notice
  // that nothing would be stored.
  stdfs::create_symlink("/dev/null", device_link);
  stdfs::create_directories(dir.path() / "folder.json");
  const struct {
    const char* name;
    stdfs::path target;
    fs::TargetLink link;
    std::string expected;
  } cases[] = {
      {"pipe", pipe, fs::TargetLink::replace, "Not a file"},
      {"link to a device", device_link, fs::TargetLink::write_through, "Not a file"},
      {"folder", dir.path() / "folder.json", fs::TargetLink::replace, store_error(EISDIR)},
      {"NUL in the path", dir.path().string() + std::string("/a\0b", 4), fs::TargetLink::replace,
       store_error(EINVAL)},
  };
  for (const auto& c : cases) {
    auto replaced = fs::replace_file(c.target, bytes_of("x"), c.link);
    ASSERT_FALSE(replaced) << c.name;
    EXPECT_EQ(replaced.error(), c.expected) << c.name;
  }
  EXPECT_EQ(mode_of(pipe) & S_IFMT, S_IFIFO);
  EXPECT_TRUE(stdfs::is_symlink(device_link));
  // The list would also show a file named a, which a path cut at the NUL would have created.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"device.json", "folder.json", "pipe.json"}));
}

TEST(ReplaceFile, WriterKilledHalfwayLeavesTheOldFileAndNothingElse) {
  TempDir dir;
  const stdfs::path target = dir.path() / "loop.wav";
  write_file(target, "old");
  const std::vector<std::uint8_t> large(64 * 1024, 'n');
  // The default setting applies, so the half-written file has no name in the folder and the kernel
  // frees it when the process dies.
  testing::run_killed_halfway(
      [&] { (void)fs::replace_file(target, large, fs::TargetLink::replace); });
  EXPECT_EQ(read_text(target), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"loop.wav"});
}

TEST(RemoveStaleTemporaries, RemovesOnlyTheLeftoversOfWritersThatHaveEnded) {
  TempDir dir;
  const stdfs::path folder = dir.path();
  const stdfs::path target = folder / "loop.wav";
  write_file(target, "old");
  const std::vector<std::uint8_t> large(64 * 1024, 'n');
  int killed = 0;
  {
    // Where temporaries must have names, a killed writer leaves one behind.
    const TemporariesInThisScope named(fs::UnnamedTemporaries::never_used);
    killed = testing::run_killed_halfway(
        [&] { (void)fs::replace_file(target, large, fs::TargetLink::replace); });
  }
  // A named temporary is hidden and carries the target's name, the writer's process id, a number
  // and .part, as in .loop.wav.4711.3.part.
  const std::string leftover_prefix = ".loop.wav." + std::to_string(killed) + ".";
  std::vector<std::string> leftovers;
  for (const auto& name : names_in(folder)) {
    if (name.starts_with(leftover_prefix) && name.ends_with(".part")) leftovers.push_back(name);
  }
  ASSERT_EQ(leftovers.size(), 1u) << "the killed writer left no temporary to clean up";

  // Names that look alike but are not the leftovers of an ended writer stay.
  const std::string ended = std::to_string(testing::ended_process_id());
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> kept = {
      ".loop.wav." + running + ".3.part",  // a writer that is still running
      ".loop.wav.part",
      ".loop.wav." + ended + ".part",
      "loop.wav." + ended + ".3.part",  // not hidden
      ".loop.wav." + ended + ".3.partial",
      ".loop.wav." + ended + ".3.wkdownload",         // the partial ending without the temporary's
      ".loop.wav." + running + ".3.part.wkdownload",  // a download still under way
      ".loop.wav." + ended + ".x3.part",
      "." + ended + ".3.part",  // no name before the numbers
      ".link." + ended + ".3.part",
      ".folder." + ended + ".3.part",
  };
  for (const auto& name : kept) {
    // These two fit the pattern to the last letter and stay because they are a link and a folder,
    // not regular files.
    if (name.starts_with(".link.")) {
      stdfs::create_symlink(target, folder / name);
    } else if (name.starts_with(".folder.")) {
      stdfs::create_directories(folder / name);
    } else {
      write_file(folder / name, "not ours to remove");
    }
  }
  // The name before the numbers may hold spaces, dots and capitals, so the process id cannot be
  // found by looking for the first dot.
  const std::string also_stale = ".kick 01.WAV." + ended + ".12.part";
  write_file(folder / also_stale, "partial");
  // A download into a temporary that its network session had not finished.
  write_file(folder / (".pack.zip." + ended + ".4.part.wkdownload"), "partial");

  fs::remove_stale_temporaries(folder);
  // Gone must be the killed writer's file, the kick temporary and the unfinished download;
  // names_in lists names in sorted order, so the expected ones are sorted too.
  std::vector<std::string> expected = kept;
  expected.push_back("loop.wav");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(read_text(target), "old");
}

TEST(ReplaceFile, WritesInPlaceOnlyWhenNoTemporaryCanBeMadeBesideTheFile) {
  for (const auto use : kBothKindsOfTemporary) {
    const TemporariesInThisScope temporaries(use);
    TempDir dir;
    const stdfs::path folder = dir.path() / "read-only";
    // Longer than the new text: an in-place write that did not shorten the file would leave "new
    // and longer".
    write_file(folder / "writable.json", "old and longer");
    ASSERT_EQ(::chmod((folder / "writable.json").c_str(), 0640), 0);
    write_file(folder / "read-only.json", "old");
    ASSERT_EQ(::chmod((folder / "read-only.json").c_str(), 0444), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    {
      // Root passes permission checks, so without this the folder would accept the temporary and
      // the fallback would not be reached. It covers this thread alone, so the calls must be made
      // on it.
      const PermissionChecksOnThisThread checked;
      // The folder really refuses new files on this thread, root or not.
      const int probe = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      ASSERT_LT(probe, 0);
      ASSERT_EQ(errno, EACCES);

      ASSERT_TRUE(
          fs::replace_file(folder / "writable.json", bytes_of("new"), fs::TargetLink::replace));
      // Writing in place needs a file that is there already, so the folder's refusal is the
      // answer.
      auto missing =
          fs::replace_file(folder / "missing.json", bytes_of("x"), fs::TargetLink::replace);
      ASSERT_FALSE(missing);
      EXPECT_EQ(missing.error(), store_error(EACCES));
      auto read_only =
          fs::replace_file(folder / "read-only.json", bytes_of("new"), fs::TargetLink::replace);
      ASSERT_FALSE(read_only);
      EXPECT_EQ(read_only.error(), store_error(EACCES));
    }
    EXPECT_EQ(read_text(folder / "writable.json"), "new");
    EXPECT_EQ(mode_of(folder / "writable.json"), S_IFREG | 0640);
    EXPECT_EQ(read_text(folder / "read-only.json"), "old");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"read-only.json", "writable.json"}));
  }
}

}  // namespace
}  // namespace vossel
