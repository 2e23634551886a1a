#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "support/test_app.h"
#include "support/update_fixtures.h"
#include "update/archive.h"
#include "update/install.h"
#include "update/manifest.h"

namespace vossel::update {
namespace {

namespace stdfs = std::filesystem;
using Entry = testing::ArchiveEntry;
using Kind = testing::ArchiveEntry::Kind;
using testing::TempDir;
using testing::write_file;

constexpr const char* kProgram = "bin/vossel-rovaru";

// A program of this machine that answers --version with `answer` (see version_program.c).
std::string answering_program(const std::string& answer) {
  static const std::string program = testing::read_text(VOSSEL_VERSION_PROGRAM);
  return program + "\nanswer:" + answer + "\n";
}

std::string program_text(const std::string& version) {
  return answering_program("vossel-rovaru " + version);
}

// An installation of version 0.1.21 in the versions/current layout, as the release archive and
// the install script lay it out.
class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "lib" / "vossel-rovaru";
    const stdfs::path tree = root_ / "versions" / "0.1.21";
    stdfs::create_directories(tree / "bin");
    stdfs::create_directories(tree / "share" / "applications");
    write_file(tree / kProgram, program_text("0.1.21"));
    stdfs::permissions(tree / kProgram, stdfs::perms(0755));
    write_file(tree / "share" / "applications" / "vossel-rovaru.desktop", "[Desktop Entry]\n");
    stdfs::create_directory_symlink("versions/0.1.21", root_ / "current");
    executable_ = tree / kProgram;
  }

  InstallLayout layout() {
    auto found = find_layout(executable_);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : InstallLayout{};
  }

  Result<void> install(const std::vector<Entry>& entries, const char* version = "0.2.0") {
    const stdfs::path archive = dir_.path() / "release.tar.gz";
    testing::write_archive(archive, entries);
    FileDescriptor fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    return install_archive(layout(), fd.get(), version);
  }

  std::vector<Entry> release(const std::string& version) {
    return {{Kind::folder, "bin", "", 0755},
            {Kind::file, kProgram, program_text(version), 0755},
            {Kind::file, "share/applications/vossel-rovaru.desktop", "[Desktop Entry]\n"},
            {Kind::symlink, "share/vossel-rovaru/icon.png", "../icons/icon.png"},
            {Kind::file, "share/icons/icon.png", "png bytes"},
            {Kind::hardlink, "bin/vossel-rovaru-again", kProgram}};
  }

  TempDir dir_;
  stdfs::path root_;
  stdfs::path executable_;
};

TEST_F(Installation, SwitchesCurrentToTheNewTreeInOneStep) {
  const auto old_tree = testing::snapshot(root_ / "versions" / "0.1.21");
  auto installed = install(release("0.2.0"));
  ASSERT_TRUE(installed) << installed.error();

  EXPECT_EQ(stdfs::read_symlink(root_ / "current"), "versions/0.2.0");
  const stdfs::path tree = root_ / "versions" / "0.2.0";
  EXPECT_EQ(testing::read_text(root_ / "current" / kProgram), program_text("0.2.0"));
  EXPECT_EQ(stdfs::status(tree / kProgram).permissions() & stdfs::perms::all, stdfs::perms(0755));
  EXPECT_EQ(testing::read_text(tree / "share/vossel-rovaru/icon.png"), "png bytes");
  EXPECT_TRUE(stdfs::is_symlink(tree / "share/vossel-rovaru/icon.png"));
  EXPECT_EQ(stdfs::hard_link_count(tree / kProgram), 2u);
  // The running version's tree stays as it was, and nothing else is left beside the two trees.
  EXPECT_EQ(testing::snapshot(root_ / "versions" / "0.1.21"), old_tree);
  EXPECT_EQ(testing::names_in(root_ / "versions"), (std::vector<std::string>{"0.1.21", "0.2.0"}));
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"current", "versions"}));

  // The old process restarts the app through the stable link, which now starts the new version.
  EXPECT_EQ(restart_path(executable_), root_ / "current" / kProgram);
  // From the new version, a later update works the same way and drops the tree no one runs.
  executable_ = tree / kProgram;
  ASSERT_TRUE(install(release("0.3.0"), "0.3.0"));
  EXPECT_EQ(testing::names_in(root_ / "versions"), (std::vector<std::string>{"0.2.0", "0.3.0"}));
}

TEST_F(Installation, RefusesHostileArchivesAndChangesNothing) {
  const std::string outside = (dir_.path() / "escaped.txt").string();
  const Entry program{Kind::file, kProgram, program_text("0.2.0"), 0755};
  const Entry after{Kind::file, "share/after.txt", "after"};
  struct Case {
    const char* name;
    Entry hostile;
    std::string message;
  } cases[] = {
      {"absolute path",
       {Kind::file, outside, "x"},
       "the update archive holds an entry with an absolute path: " + outside},
      {"climbing path",
       {Kind::file, "../../../escaped.txt", "x"},
       "the update archive holds an entry that leads out of its folder: ../../../escaped.txt"},
      {"climbing inside a path",
       {Kind::file, "bin/../../escaped.txt", "x"},
       "the update archive holds an entry that leads out of its folder: bin/../../escaped.txt"},
      {"link out of the tree",
       {Kind::symlink, "share/evil", "../../escaped.txt"},
       "the update archive holds a link that points out of its folder: share/evil -> "
       "../../escaped.txt"},
      {"absolute link",
       {Kind::symlink, "share/passwd", "/etc/passwd"},
       "the update archive holds a link that points out of its folder: share/passwd -> "
       "/etc/passwd"},
      {"hard link out of the tree",
       {Kind::hardlink, "bin/hard", "../../escaped.txt"},
       "the update archive holds a link that points out of its folder: bin/hard -> "
       "../../escaped.txt"},
      {"a name too long to repeat whole",
       {Kind::file, "/" + std::string(100000, 'n'), "x"},
       "the update archive holds an entry with an absolute path: /" + std::string(199, 'n') + "…"},
      {"character device",
       {Kind::character_device, "dev/null", "", 0666},
       "the update archive holds a special file (device, FIFO or socket): dev/null"},
      {"fifo",
       {Kind::fifo, "run/pipe", "", 0644},
       "the update archive holds a special file (device, FIFO or socket): run/pipe"},
      {"set-user-ID",
       {Kind::file, "bin/helper", "x", 04755},
       "the update archive holds an entry with the set-user-ID or set-group-ID bit: bin/helper"},
      {"set-group-ID",
       {Kind::folder, "share/group", "", 02755},
       "the update archive holds an entry with the set-user-ID or set-group-ID bit: share/group"},
  };
  const auto before = testing::snapshot(dir_.path());
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto installed = install({program, row.hostile, after});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), row.message);
    // The archive file itself is the one thing that changes between the rows.
    auto now = testing::snapshot(dir_.path());
    now.erase("release.tar.gz");
    auto expected = before;
    expected.erase("release.tar.gz");
    EXPECT_EQ(now, expected);
    EXPECT_FALSE(stdfs::exists(outside));
  }
}

TEST_F(Installation, RefusesArchivesThatAreNotAReleaseAndChangesNothing) {
  const auto before = testing::snapshot(root_);
  auto no_program = install({{Kind::file, "README", "no program here"}});
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error(), "the update archive has no program at bin/vossel-rovaru");
  EXPECT_EQ(testing::snapshot(root_), before);

  const stdfs::path garbage = dir_.path() / "garbage.tar.gz";
  write_file(garbage, "<html>Bad gateway</html>");
  FileDescriptor fd(open(garbage.c_str(), O_RDONLY | O_CLOEXEC));
  auto unreadable = install_archive(layout(), fd.get(), "0.2.0");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("the update archive cannot be read: "))
      << unreadable.error();
  EXPECT_EQ(testing::snapshot(root_), before);

  // A cut-off archive fails while it is unpacked, after some entries were already written.
  testing::write_archive(dir_.path() / "whole.tar.gz",
                         {{Kind::file, kProgram, program_text("0.2.0"), 0755},
                          {Kind::file, "share/big", std::string(400000, 'b')}});
  const std::string whole = testing::read_text(dir_.path() / "whole.tar.gz");
  write_file(dir_.path() / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  FileDescriptor cut(open((dir_.path() / "cut.tar.gz").c_str(), O_RDONLY | O_CLOEXEC));
  auto truncated = install_archive(layout(), cut.get(), "0.2.0");
  ASSERT_FALSE(truncated);
  EXPECT_EQ(testing::snapshot(root_), before);
}

TEST_F(Installation, ClearsWhatAnInterruptedInstallLeftBehind) {
  stdfs::create_directories(root_ / "versions" / ".incoming-AbC123" / "bin");
  write_file(root_ / "versions" / ".incoming-AbC123" / kProgram, "half");
  stdfs::create_symlink("versions/0.2.0", root_ / ".current-XyZ789");
  // A tree of the same version that never became current.
  stdfs::create_directories(root_ / "versions" / "0.2.0");
  write_file(root_ / "versions" / "0.2.0" / "stale", "from an earlier try");
  ASSERT_TRUE(install(release("0.2.0")));
  EXPECT_EQ(testing::names_in(root_), (std::vector<std::string>{"current", "versions"}));
  EXPECT_EQ(testing::names_in(root_ / "versions"), (std::vector<std::string>{"0.1.21", "0.2.0"}));
  EXPECT_FALSE(stdfs::exists(root_ / "versions" / "0.2.0" / "stale"));
}

// Links that each look harmless alone but lead out together, in the order the archive holds
// them: the first row is the archive of a reported escape, the second the same links in the other
// order, which only the finished tree shows, the third a hard link that copies an inside link to
// a place where its text leads out.
TEST_F(Installation, RefusesChainedLinksThatLeadOut) {
  const Entry program{Kind::file, kProgram, program_text("0.2.0"), 0755};
  const Entry chain{Kind::symlink, "deep/a/b/c/d/e/f/s2", "../../../../../../.."};
  const Entry through{Kind::symlink, "w", "deep/a/b/c/d/e/f/s2/../../../../../outside"};
  const std::string through_text =
      "the update archive holds a link that points out of its folder: w -> "
      "deep/a/b/c/d/e/f/s2/../../../../../outside";
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string message;
  } cases[] = {
      {"the link after the chain", {program, chain, through}, through_text},
      {"the link before the chain", {program, through, chain}, through_text},
      {"a hard link to an inside link",
       {program, {Kind::symlink, "share/a/b/up", "../x"}, {Kind::hardlink, "up", "share/a/b/up"}},
       "the update archive holds a link that points out of its folder: up -> ../x"},
  };
  const auto before = testing::snapshot(root_);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto installed = install(row.entries);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), row.message);
    EXPECT_EQ(testing::snapshot(root_), before);
  }
  // The same links without the last climb stay inside and install.
  auto inside = install({program, chain, {Kind::symlink, "w", "deep/a/b/c/d/e/f/s2/share"}});
  EXPECT_TRUE(inside) << inside.error();
}

TEST_F(Installation, RefusesArchivesBeyondTheirBounds) {
  const Entry program{Kind::file, kProgram, program_text("0.2.0"), 0755};
  const auto before = testing::snapshot(root_);
  std::vector<Entry> many{program};
  for (std::size_t i = 0; many.size() <= kEntryLimit; ++i) {
    many.push_back({Kind::file, "share/many/" + std::to_string(i), ""});
  }
  auto crowded = install(many);
  ASSERT_FALSE(crowded);
  EXPECT_EQ(crowded.error(), "the update archive holds more than the limit of 2000 entries");
  EXPECT_EQ(testing::snapshot(root_), before);

  auto large = install({program,
                        {Kind::file, "share/zeros", std::string(kUnpackedLimitBytes, '\0')},
                        {Kind::file, "share/one-more", "x"}});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error(), "the update archive unpacks to more than the limit of 256 MiB");
  EXPECT_EQ(testing::snapshot(root_), before);
}

// The new version's program must be one this machine starts, answering as the signed version.
TEST_F(Installation, RefusesAProgramThatDoesNotRunHereAsTheSignedVersion) {
  std::string foreign = program_text("0.2.0");
  foreign[18] = static_cast<char>(183);  // e_machine: 64-bit ARM
  foreign[19] = 0;
  std::string narrow = program_text("0.2.0");
  narrow[4] = 1;  // EI_CLASS: 32-bit
  // The judgement itself has its own table (update_program_test.cpp); these rows show that an
  // install refuses what it refuses and changes nothing.
  const std::string this_one = "x86-64 (ELF machine 62), 64-bit, little-endian";
  struct Case {
    const char* name;
    std::string program;
    std::string message;
  } cases[] = {
      {"another processor", foreign,
       "the update's program vossel-rovaru is built for another kind of machine: AArch64 (ELF "
       "machine 183), 64-bit, little-endian; this one runs " +
           this_one},
      {"another word size", narrow,
       "the update's program vossel-rovaru is built for another kind of machine: x86-64 (ELF "
       "machine 62), 32-bit, little-endian; this one runs " +
           this_one},
      {"not a program", "vossel-rovaru 0.2.0\n",
       "the update's program vossel-rovaru is neither an ELF program nor a script that starts "
       "with #!"},
      {"a script for an interpreter this machine lacks",
       "#!/opt/no-such/sh\necho 'vossel-rovaru 0.2.0'\n",
       "the update's program vossel-rovaru is a script for /opt/no-such/sh, which this machine "
       "does not have"},
      {"a script that fails", "#!/bin/sh\nexit 4\n",
       "the update's program does not run here: asked for its version, it exited with status 4"},
      {"another version's program", program_text("0.1.21"),
       "the update's program answers --version with \"vossel-rovaru 0.1.21\" instead of "
       "\"vossel-rovaru 0.2.0\""},
      {"an answer too long to repeat", answering_program(std::string(1 << 20, 'v')),
       "the update's program answers --version with \"" + std::string(200, 'v') +
           "…\" instead of \"vossel-rovaru 0.2.0\""},
      {"no answer", answering_program("hang"),
       "the update's program did not answer --version within 5 s"},
  };
  const auto before = testing::snapshot(root_);
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    auto installed = install({{Kind::file, kProgram, row.program, 0755}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), row.message);
    EXPECT_EQ(testing::snapshot(root_), before);
  }
}

// The kernel runs a script whose interpreter it has, so such a program is one that runs here.
TEST_F(Installation, InstallsAScriptWhoseInterpreterThisMachineHas) {
  auto installed =
      install({{Kind::folder, "bin", "", 0755},
               {Kind::file, kProgram, "#!/bin/sh\necho 'vossel-rovaru 0.2.0'\n", 0755}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(stdfs::read_symlink(root_ / "current"), "versions/0.2.0");
}

// Steps that fail the making of the new link, or record the order of the flushes and the switch.
class ScriptedSteps : public InstallSteps {
 public:
  bool fail_link = false;
  std::vector<std::string> events;

  Result<void> flush(const stdfs::path& path, Flushed kind) override {
    events.push_back("flush " + path.string());
    return InstallSteps::flush(path, kind);
  }
  int make_link(const stdfs::path& target, const stdfs::path& link) override {
    if (fail_link) {
      errno = EIO;
      return -1;
    }
    return InstallSteps::make_link(target, link);
  }
  int rename_over(const stdfs::path& from, const stdfs::path& to) override {
    events.push_back("switch " + to.string());
    return InstallSteps::rename_over(from, to);
  }
};

TEST_F(Installation, KeepsTheOldVersionCurrentWhenTheNewLinkCannotBeMade) {
  const auto before = testing::snapshot(root_);
  const stdfs::path archive = dir_.path() / "release.tar.gz";
  testing::write_archive(archive, release("0.2.0"));
  FileDescriptor fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  ScriptedSteps steps;
  steps.fail_link = true;
  auto installed = install_archive(layout(), fd.get(), "0.2.0", steps);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "cannot create a link in " + root_.string() + ": Input/output error");
  EXPECT_EQ(stdfs::read_symlink(root_ / "current"), "versions/0.1.21");
  EXPECT_EQ(testing::snapshot(root_), before);
  // The old version still starts through the link.
  EXPECT_TRUE(check_program_runs(root_ / "current" / kProgram, "0.1.21"));
}

TEST_F(Installation, FlushesTheNewTreeBeforeTheSwitch) {
  const stdfs::path archive = dir_.path() / "release.tar.gz";
  testing::write_archive(archive, release("0.2.0"));
  FileDescriptor fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  ScriptedSteps steps;
  auto installed = install_archive(layout(), fd.get(), "0.2.0", steps);
  ASSERT_TRUE(installed) << installed.error();

  const auto switched =
      std::find(steps.events.begin(), steps.events.end(), "switch " + (root_ / "current").string());
  ASSERT_NE(switched, steps.events.end());
  // What was flushed before the switch, by its place in the new tree (it was flushed under its
  // unpacking name, before it became versions/0.2.0).
  std::set<std::string> flushed;
  bool versions_flushed = false;
  for (auto it = steps.events.begin(); it != switched; ++it) {
    const std::string path = it->substr(std::string("flush ").size());
    versions_flushed = versions_flushed || path == (root_ / "versions").string();
    const auto incoming = path.find("/.incoming-");
    if (incoming == std::string::npos) continue;
    const auto slash = path.find('/', incoming + 1);
    flushed.insert(slash == std::string::npos ? "." : path.substr(slash + 1));
  }
  std::set<std::string> expected{"."};
  const stdfs::path tree = root_ / "versions" / "0.2.0";
  for (const auto& entry : stdfs::recursive_directory_iterator(tree)) {
    if (!entry.is_symlink()) expected.insert(entry.path().lexically_relative(tree).string());
  }
  EXPECT_EQ(flushed, expected);
  EXPECT_TRUE(versions_flushed) << "the versions folder was not flushed before the switch";
  EXPECT_EQ(steps.events.back(), "flush " + root_.string());
}

// `current` is replaced by renaming a new link over it, so a reader never finds it missing.
TEST_F(Installation, CurrentNeverGoesMissingDuringInstalls) {
  const stdfs::path archives[] = {dir_.path() / "a.tar.gz", dir_.path() / "b.tar.gz"};
  testing::write_archive(archives[0], release("0.2.0"));
  testing::write_archive(archives[1], release("0.3.0"));
  const InstallLayout found = layout();
  std::atomic<bool> done = false;
  std::atomic<int> reads = 0;
  std::atomic<int> missing = 0;
  std::thread reader([&] {
    char target[256];
    while (!done) {
      if (readlink((root_ / "current").c_str(), target, sizeof target) <= 0) ++missing;
      ++reads;
    }
  });
  constexpr int kInstalls = 40;
  for (int i = 0; i < kInstalls; ++i) {
    FileDescriptor fd(open(archives[i % 2].c_str(), O_RDONLY | O_CLOEXEC));
    auto installed = install_archive(found, fd.get(), i % 2 == 0 ? "0.2.0" : "0.3.0");
    ASSERT_TRUE(installed) << installed.error();
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), kInstalls);
  EXPECT_EQ(missing.load(), 0) << "of " << reads.load() << " reads";
}

// A disk that fills while the archive unpacks: the system's own text, and nothing changed. A small
// file system of its own stands for the full disk, so the test needs the right to mount one.
TEST(FullDisk, RefusesWithTheSystemsTextAndChangesNothing) {
  TempDir dir;
  const stdfs::path disk = dir.path() / "disk";
  stdfs::create_directories(disk);
  // Room for the installed program and half a megabyte more: the program of a sanitizer build is
  // itself over a megabyte, and the archive below holds more than the whole disk.
  const std::size_t disk_bytes = program_text("0.1.21").size() + 512 * 1024;
  const std::string options = "size=" + std::to_string(disk_bytes);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  struct Unmount {
    stdfs::path at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const stdfs::path root = disk / "vossel-rovaru";
  stdfs::create_directories(root / "versions" / "0.1.21" / "bin");
  write_file(root / "versions" / "0.1.21" / kProgram, program_text("0.1.21"));
  stdfs::permissions(root / "versions" / "0.1.21" / kProgram, stdfs::perms(0755));
  stdfs::create_directory_symlink("versions/0.1.21", root / "current");
  const auto before = testing::snapshot(root);
  const stdfs::path archive = dir.path() / "release.tar.gz";
  testing::write_archive(archive, {{Kind::file, kProgram, program_text("0.2.0"), 0755},
                                   {Kind::file, "share/big", std::string(disk_bytes, 'b')}});
  FileDescriptor fd(open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  auto layout = find_layout(root / "versions" / "0.1.21" / kProgram);
  ASSERT_TRUE(layout) << layout.error();
  auto installed = install_archive(*layout, fd.get(), "0.2.0");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update could not be unpacked: No space left on device");
  EXPECT_EQ(testing::snapshot(root), before);
}

TEST_F(Installation, FindsOnlyUpdatableLayouts) {
  EXPECT_EQ(layout().root, root_);
  EXPECT_EQ(layout().program, kProgram);
  EXPECT_EQ(layout().entry_point(), root_ / "current" / kProgram);
  // Started through the link, the program still finds its installation.
  EXPECT_TRUE(find_layout(root_ / "current" / kProgram));

  const stdfs::path loose = dir_.path() / "build" / "vossel-rovaru";
  write_file(loose, program_text("0.1.21"));
  auto not_installed = find_layout(loose);
  ASSERT_FALSE(not_installed);
  EXPECT_EQ(not_installed.error(),
            "The app at " + loose.string() +
                " was not installed in a layout it can update: the release archive installs "
                "under <folder>/versions/<version>/, with <folder>/current pointing at it");
  EXPECT_EQ(restart_path(loose), loose);

  // A program of a version that `current` does not name is not the installed app.
  stdfs::create_directories(root_ / "versions" / "0.1.0" / "bin");
  write_file(root_ / "versions" / "0.1.0" / kProgram, program_text("0.1.0"));
  auto other = find_layout(root_ / "versions" / "0.1.0" / kProgram);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "The app at " + (root_ / "versions/0.1.0" / kProgram).string() +
                               " is not the version that " + (root_ / "current").string() +
                               " names, so it cannot update that installation");
}

// The user cannot write where the app is installed (another user's installation, a system
// package under /usr): the updater says so and changes nothing. Root can write anywhere, so the
// check runs as the unprivileged user "nobody" in a child process when the tests run as root.
TEST_F(Installation, RefusesAnInstallationTheUserCannotWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  stdfs::permissions(dir_.path(), stdfs::perms(0755));
  const auto before = testing::snapshot(root_);
  const std::string expected_root =
      "The app is installed in " + root_.string() +
      ", which this user cannot change; update it with the tool that installed it (for a "
      "system package, the system's package manager)";
  const std::string expected_usr =
      "The app is installed in /usr, which this user cannot change; update it with the tool "
      "that installed it (for a system package, the system's package manager)";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    auto layout = find_layout(executable_);
    auto system_package = find_layout("/usr/bin/env");
    const bool right = !layout && layout.error() == expected_root && !system_package &&
                       system_package.error() == expected_usr;
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the refusal texts differ (1) or the child could not "
                                       "become nobody (2)";
  EXPECT_EQ(testing::snapshot(root_), before);
}

}  // namespace
}  // namespace vossel::update
