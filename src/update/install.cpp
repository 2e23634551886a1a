#include "update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_system.h"
#include "base/text.h"
#include "update/archive.h"
#include "update/echo.h"
#include "update/manifest.h"
#include "update/program_check.h"

namespace vossel::update {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kIncomingPrefix = ".incoming-";
constexpr std::string_view kLinkPrefix = ".current-";

std::string shown(const stdfs::path& path) {
  return text::path_to_text(path);
}

Failure system_failure(const char* doing, const stdfs::path& path, int error_number) {
  return fail(std::string(doing) + " " + shown(path) + ": " + store_error(error_number));
}

bool writable(const stdfs::path& folder) {
  return access(folder.c_str(), W_OK) == 0;
}

Failure not_writable(const stdfs::path& where) {
  return fail("The app is installed in " + shown(where) +
              ", which this user cannot change; update it with the tool that installed it "
              "(for a system package, the system's package manager)");
}

// Removes a tree without following links; used only on trees this program made.
void remove_tree(const stdfs::path& path) {
  std::error_code ignored;
  stdfs::remove_all(path, ignored);
}

// Flushes every file and folder of the new tree before it is made current, so that after a
// power cut `current` never names a tree whose files are still empty.
Result<void> sync_tree(const stdfs::path& tree, InstallSteps& steps) {
  std::error_code error;
  for (auto it = stdfs::recursive_directory_iterator(tree, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) break;
    if (stdfs::is_regular_file(status)) {
      if (auto synced = steps.flush(it->path(), Flushed::file); !synced) return synced;
    } else if (stdfs::is_directory(status)) {
      if (auto synced = steps.flush(it->path(), Flushed::folder); !synced) return synced;
    }
  }
  if (error) return system_failure("cannot read", tree, error.value());
  return steps.flush(tree, Flushed::folder);
}

}  // namespace

Result<void> InstallSteps::flush(const stdfs::path& path, Flushed kind) {
  const int flags = kind == Flushed::folder ? O_DIRECTORY : 0;
  FileDescriptor fd(open(path.c_str(), flags | O_RDONLY | O_CLOEXEC));
  if (!fd || fsync(fd.get()) != 0) return system_failure("cannot flush", path, errno);
  return {};
}

int InstallSteps::make_link(const stdfs::path& target, const stdfs::path& link) {
  return symlink(target.c_str(), link.c_str());
}

int InstallSteps::rename_over(const stdfs::path& from, const stdfs::path& to) {
  return rename(from.c_str(), to.c_str());
}

namespace {

// Removes what an interrupted install left behind: unfinished trees and unused link names.
void remove_leftovers(const InstallLayout& layout) {
  std::error_code error;
  for (const auto& folder : {layout.versions(), layout.root}) {
    for (auto it = stdfs::directory_iterator(folder, error);
         !error && it != stdfs::directory_iterator(); it.increment(error)) {
      const std::string name = it->path().filename();
      if (name.starts_with(kIncomingPrefix) || name.starts_with(kLinkPrefix)) {
        remove_tree(it->path());
      }
    }
  }
}

// Keeps the installer of one installation to one at a time. The lock is taken on the versions
// folder itself, so that locking leaves no file behind.
Result<FileDescriptor> lock_installation(const InstallLayout& layout) {
  FileDescriptor fd(open(layout.versions().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return system_failure("cannot open", layout.versions(), errno);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return fail("another update of this installation is under way");
  }
  return fd;
}

}  // namespace

stdfs::path running_executable() {
  std::error_code error;
  auto path = stdfs::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // A program whose file was removed while it ran reads as "<path> (deleted)".
  std::string text = path.native();
  constexpr std::string_view kDeleted = " (deleted)";
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return text;
}

namespace {

enum class CurrentLink { names_this_tree, names_any_tree };

// The layout by its shape alone: .../versions/<version>/<program> beside a `current` link that
// names this version's tree (or, after an update, any version's). nullopt when the program is
// not in such a tree.
std::optional<InstallLayout> versioned_layout(const stdfs::path& program_path,
                                              CurrentLink current) {
  stdfs::path tree = program_path.parent_path();
  while (tree.has_relative_path() && tree.parent_path().filename() != "versions") {
    tree = tree.parent_path();
  }
  if (!tree.has_relative_path()) return std::nullopt;
  InstallLayout layout{tree.parent_path().parent_path(), program_path.lexically_relative(tree)};
  std::error_code error;
  const stdfs::path named = stdfs::canonical(layout.current_link(), error);
  if (error) return std::nullopt;
  if (current == CurrentLink::names_this_tree ? named != tree
                                              : named.parent_path() != layout.versions()) {
    return std::nullopt;
  }
  return layout;
}

stdfs::path resolved(const stdfs::path& path) {
  std::error_code error;
  auto canonical = stdfs::weakly_canonical(path, error);
  return error ? stdfs::path() : canonical;
}

}  // namespace

Result<InstallLayout> find_layout(const stdfs::path& executable) {
  const stdfs::path program_path = resolved(executable);
  if (program_path.empty()) {
    return fail("The app cannot tell where it is installed: " + shown(executable));
  }
  auto layout = versioned_layout(program_path, CurrentLink::names_this_tree);
  if (auto installed = versioned_layout(program_path, CurrentLink::names_any_tree);
      !layout && installed) {
    return fail("The app at " + shown(program_path) + " is not the version that " +
                shown(installed->current_link()) + " names, so it cannot update that installation");
  }
  if (!layout) {
    if (!writable(program_path.parent_path())) {
      return not_writable(program_path.parent_path().parent_path());
    }
    return fail("The app at " + shown(program_path) +
                " was not installed in a layout it can update: the release archive installs "
                "under <folder>/versions/<version>/, with <folder>/current pointing at it");
  }
  if (!writable(layout->root) || !writable(layout->versions())) return not_writable(layout->root);
  return *layout;
}

stdfs::path restart_path(const stdfs::path& executable) {
  // After an update `current` names the new tree, which is the one to start.
  auto layout = versioned_layout(resolved(executable), CurrentLink::names_any_tree);
  return layout ? layout->entry_point() : executable;
}

std::optional<std::string> bundle_type(const stdfs::path& executable,
                                       const stdfs::path& package_lists) {
  const stdfs::path program_path = resolved(executable);
  if (program_path.empty()) return std::nullopt;
  // The package manager records every file it installed, one absolute path a line; a listed
  // path may run through a link (/bin on a merged /usr), so each is compared resolved.
  std::ifstream list(package_lists / (std::string(kDebianPackage) + ".list"));
  for (std::string line; std::getline(list, line);) {
    if (!line.empty() && line.front() == '/' && resolved(line) == program_path) return "deb";
  }
  if (versioned_layout(program_path, CurrentLink::names_any_tree)) return "archive";
  return std::nullopt;
}

Result<FileDescriptor> open_download_file(const InstallLayout& layout) {
  const stdfs::path folder = layout.versions();
  FileDescriptor fd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // A file system without unnamed files: a named one, unlinked at once, behaves the same.
  std::string name = (folder / (std::string(kIncomingPrefix) + "download-XXXXXX")).native();
  fd = FileDescriptor(mkostemp(name.data(), O_CLOEXEC));
  if (!fd) return system_failure("cannot create a file in", folder, errno);
  unlink(name.c_str());
  return fd;
}

Result<void> install_archive(const InstallLayout& layout, int archive_fd,
                             std::string_view version) {
  InstallSteps steps;
  return install_archive(layout, archive_fd, version, steps);
}

namespace {

// Unpacks the archive into `incoming`, checks its program and moves the flushed tree to `target`.
Result<void> stage_tree(const InstallLayout& layout, int archive_fd, std::string_view version,
                        const stdfs::path& incoming, const stdfs::path& target,
                        InstallSteps& steps) {
  if (auto unpacked = unpack_archive(archive_fd, incoming); !unpacked) return unpacked;
  const stdfs::path program = incoming / layout.program;
  struct stat status {};
  if (lstat(program.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & S_IXUSR) == 0) {
    return fail("the update archive has no program at " + shown(layout.program));
  }
  if (auto runs = check_program_runs(program, version); !runs) return runs;
  if (auto synced = sync_tree(incoming, steps); !synced) return synced;
  // A tree of this version that is not in use is a leftover of an earlier install.
  remove_tree(target);
  if (rename(incoming.c_str(), target.c_str()) != 0) {
    return system_failure("cannot move the new version to", target, errno);
  }
  return steps.flush(layout.versions(), Flushed::folder);
}

// A new tree of `version` beside the installed ones; nothing is left behind on failure.
Result<void> add_tree(const InstallLayout& layout, int archive_fd, std::string_view version,
                      const stdfs::path& target, InstallSteps& steps) {
  std::string incoming_name =
      (layout.versions() / (std::string(kIncomingPrefix) + "XXXXXX")).native();
  if (mkdtemp(incoming_name.data()) == nullptr) {
    return system_failure("cannot create a folder in", layout.versions(), errno);
  }
  const stdfs::path incoming(incoming_name);
  chmod(incoming.c_str(), 0755);
  auto staged = stage_tree(layout, archive_fd, version, incoming, target, steps);
  if (!staged) remove_tree(incoming);
  return staged;
}

// The switch: a new link made under a temporary name, then renamed over `current`. Until the
// rename, `current` still names the old tree, which keeps starting; a failure takes back the new
// tree so that the installation is as it was.
Result<void> switch_current(const InstallLayout& layout, std::string_view version,
                            const stdfs::path& target, InstallSteps& steps) {
  std::string link_name = (layout.root / (std::string(kLinkPrefix) + "XXXXXX")).native();
  FileDescriptor placeholder(mkostemp(link_name.data(), O_CLOEXEC));
  if (!placeholder) return system_failure("cannot create a link in", layout.root, errno);
  unlink(link_name.c_str());
  const stdfs::path relative_target = stdfs::path("versions") / std::string(version);
  if (steps.make_link(relative_target, link_name) != 0) {
    const int link_error = errno;
    remove_tree(target);
    return system_failure("cannot create a link in", layout.root, link_error);
  }
  if (steps.rename_over(link_name, layout.current_link()) != 0) {
    const int rename_error = errno;
    unlink(link_name.c_str());
    remove_tree(target);
    return system_failure("cannot switch", layout.current_link(), rename_error);
  }
  return steps.flush(layout.root, Flushed::folder);
}

}  // namespace

Result<void> install_archive(const InstallLayout& layout, int archive_fd, std::string_view version,
                             InstallSteps& steps) {
  auto lock = lock_installation(layout);
  if (!lock) return lock.failure();
  remove_leftovers(layout);

  std::error_code error;
  const stdfs::path in_use = stdfs::canonical(layout.current_link(), error);
  if (error) return system_failure("cannot read", layout.current_link(), error.value());
  const stdfs::path target = layout.versions() / std::string(version);
  if (stdfs::exists(stdfs::symlink_status(target, error)) && target == in_use) {
    return fail("version " + echoed(version) + " is already the installed version");
  }
  if (auto added = add_tree(layout, archive_fd, version, target, steps); !added) return added;
  if (auto switched = switch_current(layout, version, target, steps); !switched) return switched;

  // Older trees other than the one this process runs from are no longer needed.
  for (auto it = stdfs::directory_iterator(layout.versions(), error);
       !error && it != stdfs::directory_iterator(); it.increment(error)) {
    if (it->path() != target && it->path() != in_use) remove_tree(it->path());
  }
  return {};
}

}  // namespace vossel::update
