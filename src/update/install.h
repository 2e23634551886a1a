#pragma once
// Where the installed app lives and how a new version replaces it.
//
// An updatable installation keeps each version in a tree of its own and names the one in use
// with a symbolic link, so that one rename switches between them:
//
//   <root>/current -> versions/0.1.21          the link that launchers follow
//   <root>/versions/0.1.21/bin/vossel-rovaru   the program, with share/ etc. beside bin/
//   <root>/versions/0.2.0/...                  a newer version, once installed
//
// For a user installation <root> is ~/.local/lib/vossel-rovaru, and ~/.local/bin/vossel-rovaru
// and the desktop entry point at <root>/current/bin/vossel-rovaru. The running program finds
// <root> from its own path (/proc/self/exe resolves through the link to the version's tree).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_descriptor.h"
#include "base/result.h"
#include "update/program_check.h"

namespace vossel::update {

struct InstallLayout {
  std::filesystem::path root;
  // The program inside a version's tree, e.g. "bin/vossel-rovaru".
  std::filesystem::path program;

  std::filesystem::path current_link() const { return root / "current"; }
  std::filesystem::path versions() const { return root / "versions"; }
  // The stable path that always starts the version in use.
  std::filesystem::path entry_point() const { return current_link() / program; }
};

// The layout that `executable` (the running program's resolved path) belongs to. Fails with a
// text that says why the app cannot update itself: it is not in such a layout (a system package,
// a build folder), or the user cannot write where it is installed.
Result<InstallLayout> find_layout(const std::filesystem::path& executable);

// The running program's own resolved path.
std::filesystem::path running_executable();

// The path that starts the installed app again: the layout's entry point when the program runs
// from an updatable installation, else the program's own path.
std::filesystem::path restart_path(const std::filesystem::path& executable);

// The Debian package that installs the app, as CPack names it.
inline constexpr std::string_view kDebianPackage = "vossel-rovaru";

// How the running program was installed: "deb" when the package manager's file list of
// kDebianPackage (in `package_lists`) names it, "archive" when it runs from the versioned layout
// that the release archive installs (the updater's own), nullopt for anything else, such as a
// build folder or a copied program.
std::optional<std::string> bundle_type(const std::filesystem::path& executable,
                                       const std::filesystem::path& package_lists);

// An anonymous file beside the installed trees that holds a download until it is installed; it
// disappears with its descriptor, so an interrupted download leaves nothing behind.
Result<FileDescriptor> open_download_file(const InstallLayout& layout);

enum class Flushed { file, folder };

// The file-system steps of an install that decide what survives a crash: the flushes and the
// making of the new `current` link. Tests replace them, to fail one at a given moment or to
// record the order in which they happen.
class InstallSteps {
 public:
  virtual ~InstallSteps() = default;
  // Writes a file's or folder's contents through to the disk.
  virtual Result<void> flush(const std::filesystem::path& path, Flushed kind);
  // symlink(2) and rename(2): 0 or -1 with errno set.
  virtual int make_link(const std::filesystem::path& target, const std::filesystem::path& link);
  virtual int rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
};

// Unpacks the verified archive into a new tree beside the installed ones, checks that its program
// runs here, and makes it current with one rename of the `current` link. Killed at any instant,
// `current` names either the old complete tree or the new complete one. On failure the
// installation is left as it was. `version` is the signed version, which names the new tree.
Result<void> install_archive(const InstallLayout& layout, int archive_fd, std::string_view version,
                             InstallSteps& steps);
Result<void> install_archive(const InstallLayout& layout, int archive_fd, std::string_view version);

}  // namespace vossel::update
