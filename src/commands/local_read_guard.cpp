/*
 * Decides whether a canonical path may be read, by testing refusals first and permissions second.
 * The path is matched against protected folder names, text fragments and system prefixes, and one
 * match ends the check. Otherwise it must lie inside a root gathered anew for each call from the
 * download folder and the standard folders, or start with an external volume prefix. Nothing is
 * cached between calls, so a changed download folder counts at the next check.
 */
#include "commands/local_read_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "base/text.h"
#include "commands/download_folder.h"

namespace vossel {
namespace {

constexpr std::string_view kPathNotAllowed = "Path not allowed";
constexpr std::string_view kNoAllowedFolders = "Could not resolve allowed folders";
constexpr std::string_view kOutsideUserFolders =
    "File must be in your user folders (Downloads, Documents, Desktop, etc.)";

constexpr std::array<std::string_view, 6> kProtectedFolderNames = {
    ".ssh", ".aws", ".kube", ".gnupg", ".azure", ".password-store"};

// The backslash forms guard paths written the Windows way; on this system they only match names
// that themselves contain backslashes, which is still a name nobody should be reading from.
constexpr std::array<std::string_view, 8> kProtectedFragments = {
    "\\.ssh\\",
    "\\.aws\\",
    "\\.gnupg\\",
    "\\appdata\\roaming\\microsoft\\credentials",
    "\\library\\keychains\\",
    "/.ssh/",
    "/.aws/",
    "/.gnupg/",
};

// The closing slash keeps each match to a whole folder name: "/etc/hosts" matches,
// "/etcetera/a.wav" does not.
constexpr std::array<std::string_view, 6> kSystemPrefixes = {"/etc/",  "/usr/",    "/bin/",
                                                             "/sbin/", "/System/", "/Library/"};

// The places where every platform may mount external volumes; a platform adds its own through
// its standard-folder lookup (on Linux desktops, "/run/media/").
constexpr std::array<std::string_view, 3> kExternalVolumePrefixes = {"/media/", "/mnt/",
                                                                     "/Volumes/"};

constexpr std::array<platform::Folder, 6> kStandardRootFolders = {
    platform::Folder::home,    platform::Folder::downloads, platform::Folder::documents,
    platform::Folder::desktop, platform::Folder::music,     platform::Folder::public_share,
};

// Compares whole components without regard to ASCII case, so ".SSH" anywhere in the path matches
// while ".ssh-notes" does not.
bool has_protected_component(const std::filesystem::path& path) {
  return std::any_of(path.begin(), path.end(), [](const std::filesystem::path& component) {
    const std::string lowered = text::ascii_lower(text::path_to_text(component));
    return std::find(kProtectedFolderNames.begin(), kProtectedFolderNames.end(), lowered) !=
           kProtectedFolderNames.end();
  });
}

bool starts_with_any(std::string_view path_text, std::span<const std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return path_text.starts_with(prefix); });
}

bool is_denied(const std::filesystem::path& path, std::string_view path_text) {
  if (has_protected_component(path)) return true;
  const std::string lowered = text::ascii_lower(path_text);
  const bool has_fragment = std::any_of(
      kProtectedFragments.begin(), kProtectedFragments.end(),
      [&](std::string_view fragment) { return lowered.find(fragment) != lowered.npos; });
  // Prefixes are tested on the text in its own case, since "/System/" and "/Library/" hold
  // capitals that the lowered text could never match.
  return has_fragment || starts_with_any(path_text, kSystemPrefixes);
}

bool is_on_external_volume(App& app, std::string_view path_text) {
  return starts_with_any(path_text, kExternalVolumePrefixes) ||
         starts_with_any(path_text, app.folders().external_volume_prefixes());
}

std::vector<std::filesystem::path> allowed_roots(App& app) {
  std::vector<std::filesystem::path> roots;
  // A download folder that cannot be resolved only means one root fewer; the user's other
  // folders still apply, so its message is dropped.
  if (auto download_folder = get_download_folder_sync(app)) {
    push_canonical_root(roots, std::filesystem::path(std::move(*download_folder)));
  }
  for (const auto folder : kStandardRootFolders) {
    if (auto candidate = app.folders().lookup(folder)) {
      // Home and the folders beneath it may both become roots; the overlap is harmless because one
      // containing root is enough.
      push_canonical_root(roots, std::move(*candidate));
    }
  }
  return roots;
}

}  // namespace

// Roots must be canonical because the checked path is: if a music folder is a link to /data/music,
// its files arrive as /data/music/a.wav and only the resolved root contains them.
void push_canonical_root(std::vector<std::filesystem::path>& roots,
                         std::filesystem::path candidate) {
  struct stat status {};
  if (::stat(candidate.c_str(), &status) != 0) return;
  auto canonical = fs::canonicalize(candidate);
  if (!canonical) return;
  const bool known = std::any_of(roots.begin(), roots.end(), [&](const auto& root) {
    return fs::same_components(root, *canonical);
  });
  if (!known) roots.push_back(std::move(*canonical));
}

Result<void> ensure_allowed_local_read_path(App& app, const std::filesystem::path& canonical_path) {
  const std::string path_text = text::path_to_text(canonical_path);
  // Must come before the roots are consulted: a key file in .ssh under the home folder lies inside
  // an allowed root and would otherwise pass.
  if (is_denied(canonical_path, path_text)) return fail(std::string(kPathNotAllowed));

  const auto roots = allowed_roots(app);
  // With no root at all the call fails here, even for a path on an external volume.
  if (roots.empty()) return fail(std::string(kNoAllowedFolders));
  const bool inside_root = std::any_of(roots.begin(), roots.end(), [&](const auto& root) {
    return fs::is_inside(canonical_path, root);
  });
  if (inside_root || is_on_external_volume(app, path_text)) return {};
  return fail(std::string(kOutsideUserFolders));
}

}  // namespace vossel
