#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/file_descriptor.h"
#include "support/test_app.h"
#include "support/update_fixtures.h"
#include "update/archive.h"
#include "update/install.h"

namespace vossel::update {
namespace {

namespace stdfs = std::filesystem;
using Entry = testing::ArchiveEntry;
using Kind = testing::ArchiveEntry::Kind;
using testing::TempDir;
using testing::write_file;

constexpr const char* kProgram = "bin/vossel-rovaru";

std::string program_text(const std::string& version) {
  return "#!/bin/sh\necho 'vossel-rovaru " + version + "'\n";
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
       "the update archive holds an entry that leads out of its folder: ../../escaped.txt"},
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
