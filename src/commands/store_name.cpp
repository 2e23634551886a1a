#include "commands/store_name.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "base/file_system.h"
#include "commands/settings_store.h"

namespace vossel {
namespace {

// Symbolic links followed while resolving one store name before it counts as a loop, as the
// system's own limit for a path.
constexpr int kMaxLinks = 40;

// Where `relative` leads from `folder` (canonical), every symbolic link on the way followed,
// dangling ones included, since a save would create the file a dangling link names. nullopt for
// a loop of links.
std::optional<std::filesystem::path> follow_links(const std::filesystem::path& folder,
                                                  const std::filesystem::path& relative) {
  std::vector<std::filesystem::path> pending(relative.begin(), relative.end());
  std::reverse(pending.begin(), pending.end());
  std::filesystem::path at = folder;
  int links = 0;
  while (!pending.empty()) {
    const std::filesystem::path component = std::move(pending.back());
    pending.pop_back();
    if (component.empty() || component == ".") continue;
    if (component == "/") {
      at = "/";
      continue;
    }
    if (component == "..") {
      at = at.parent_path();
      continue;
    }
    const std::filesystem::path next = at / component;
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(next, error))) {
      at = next;
      continue;
    }
    if (++links > kMaxLinks) return std::nullopt;
    // A link that vanished since its status was read reads as empty, which leads nowhere new.
    const std::filesystem::path target = std::filesystem::read_symlink(next, error);
    std::vector<std::filesystem::path> parts(target.begin(), target.end());
    pending.insert(pending.end(), parts.rbegin(), parts.rend());
  }
  return at;
}

}  // namespace

Result<std::filesystem::path> store_file_for_name(const std::filesystem::path& data_dir,
                                                  std::string_view name) {
  if (name.empty()) return fail("The store name must not be empty");
  if (fs::holds_nul(name)) return fail("The store name must not hold a NUL character");
  const std::string shown(name);
  if (name.front() == '/') {
    return fail(
        "The store name must be a path inside the app's data folder, not an absolute "
        "path: " +
        shown);
  }
  std::filesystem::path relative;
  for (const auto& component : std::filesystem::path(name)) {
    if (component == "..") {
      return fail("The store name must not leave the app's data folder with '..': " + shown);
    }
    if (component.empty() || component == ".") continue;
    relative /= component;
  }
  if (relative.empty() || name.back() == '/') {
    return fail("The store name must name a file inside the app's data folder: " + shown);
  }
  // The app's own settings file may be a link kept elsewhere; the commands write through it,
  // and the page shares their store.
  if (relative == std::filesystem::path(kSettingsFileName)) return data_dir / relative;
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::weakly_canonical(data_dir, error);
  if (error) return fail(store_error(error.value()));
  const auto resolved = follow_links(folder, relative);
  if (!resolved) return fail("The store name leads through a loop of links: " + shown);
  if (!fs::is_inside(*resolved, folder)) {
    return fail("The store name leads out of the app's data folder through a link: " + shown);
  }
  // A name that leads to an existing folder is refused here, at load, rather than by the first
  // save, so that a page learns at once that its store can never be written.
  if (fs::same_components(*resolved, folder) || std::filesystem::is_directory(*resolved, error)) {
    return fail("The store name must name a file inside the app's data folder: " + shown);
  }
  return data_dir / resolved->lexically_relative(folder);
}

}  // namespace vossel
