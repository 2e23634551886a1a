/*
 * Finds a user's standard folders from a snapshot of the environment and the user-dirs settings
 * file. from_process() takes the snapshot, and lookup() sends each folder kind either to
 * base_dir(), which needs only the snapshot, or to user_dir(), which also reads the file that
 * base_dir() helps to locate. Both fall back to a customary folder under home, and give nothing
 * when there is no home to put it in. Folders are computed, not created or checked for existence.
 */
#include "backends/xdg/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <vector>

namespace vossel::platform {
namespace {

// An empty variable counts as unset. The front() calls on these settings rely on that, since they
// need at least one character.
std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> home_from_user_database() {
  // Holds the strings that the entry's pointers refer to, so the folder is copied into a string
  // before this goes away.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A zero result with a null `found` means that the user has no entry, so both have to be
  // checked. An entry too large for the buffer also ends as no home.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// One value of user-dirs.dirs: a double-quoted path that is either absolute or starts with
// "$HOME", with backslash escapes. Anything else is ignored, as the file's own tools do.
std::optional<std::filesystem::path> parse_user_dir(std::string_view value,
                                                    const std::filesystem::path& home) {
  if (value.size() < 2 || value.front() != '"') return std::nullopt;
  const std::size_t close = value.find('"', 1);
  // Without a closing quote the rest of the line is taken. For "/a" in quotes, `close` is 3 and
  // the length 2, which leaves /a.
  std::string_view inner =
      value.substr(1, close == std::string_view::npos ? value.npos : close - 1);
  std::string unescaped;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // Drops the backslash and keeps the character after it as it is; a lone backslash at the end
    // stays.
    if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
    unescaped.push_back(inner[i]);
  }
  constexpr std::string_view kHome = "$HOME";
  if (unescaped.rfind(kHome, 0) == 0) {
    std::string_view rest = std::string_view(unescaped).substr(kHome.size());
    // The name has to end at a slash or at the end of the value, so $HOMEWORK/x is refused.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // The slashes had to go first, because joining an absolute path would replace home altogether.
    // $HOME/Music leaves Music and gives home/Music, while $HOME/ gives home itself.
    return rest.empty() ? home : home / rest;
  }
  if (!unescaped.empty() && unescaped.front() == '/') return std::filesystem::path(unescaped);
  return std::nullopt;
}

// Removable drives that the desktop's volume manager mounts for a user, one folder per user.
constexpr std::array<std::string_view, 1> kLinuxVolumePrefixes = {"/run/media/"};

}  // namespace

XdgEnvironment XdgEnvironment::from_process() {
  XdgEnvironment environment;
  environment.home = environment_value("HOME");
  // Asked only when HOME is unset or empty; if this fails too, `home` stays empty and the lookups
  // that need it give nothing.
  if (!environment.home) environment.home = home_from_user_database();
  environment.xdg_data_home = environment_value("XDG_DATA_HOME");
  environment.xdg_config_home = environment_value("XDG_CONFIG_HOME");
  environment.xdg_cache_home = environment_value("XDG_CACHE_HOME");
  environment.xdg_state_home = environment_value("XDG_STATE_HOME");
  environment.tmpdir = environment_value("TMPDIR");
  return environment;
}

std::optional<std::filesystem::path> XdgFolders::home() const {
  if (!environment_.home) return std::nullopt;
  return std::filesystem::path(*environment_.home);
}

std::optional<std::filesystem::path> XdgFolders::base_dir(const std::optional<std::string>& setting,
                                                          const char* fallback) const {
  // XDG base directories must be absolute: applications ignore a relative setting.
  if (setting && setting->front() == '/') return std::filesystem::path(*setting);
  if (const auto home_folder = home()) return *home_folder / fallback;
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgFolders::user_dir(const char* key,
                                                          const char* fallback) const {
  const auto home_folder = home();
  // Home is required even if the file would name an absolute folder.
  if (!home_folder) return std::nullopt;
  // With a home there is always a configuration folder.
  const std::filesystem::path config = *base_dir(environment_.xdg_config_home, ".config");
  // The settings file is read on every lookup, so a folder moved by the user counts at once.
  std::ifstream in(config / "user-dirs.dirs");
  // The last usable line for the key wins, and an unusable one leaves an earlier value in place. A
  // missing file yields no lines, so the fallback applies.
  std::optional<std::filesystem::path> configured;
  for (std::string line; std::getline(in, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    const std::string_view name(key);
    // Matches only at the start of the trimmed line, which also passes over lines that begin with
    // a # sign.
    if (rest.rfind(name, 0) != 0) continue;
    rest.remove_prefix(name.size());
    // The equals sign has to follow directly, so a longer name that merely begins with the key is
    // not taken for it.
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    if (auto parsed = parse_user_dir(rest, *home_folder)) configured = std::move(parsed);
  }
  if (configured) return configured;
  return *home_folder / fallback;
}

std::span<const std::string_view> XdgFolders::external_volume_prefixes() const {
  // The span points into a constant with static lifetime, so callers may keep it.
  return kLinuxVolumePrefixes;
}

std::optional<std::filesystem::path> XdgFolders::lookup(Folder folder) const {
  switch (folder) {
    case Folder::user_data:
      return base_dir(environment_.xdg_data_home, ".local/share");
    case Folder::home:
      return home();
    case Folder::downloads:
      return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case Folder::documents:
      return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case Folder::desktop:
      return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case Folder::music:
      return user_dir("XDG_MUSIC_DIR", "Music");
    case Folder::public_share:
      return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case Folder::pictures:
      return user_dir("XDG_PICTURES_DIR", "Pictures");
    case Folder::videos:
      return user_dir("XDG_VIDEOS_DIR", "Videos");
    case Folder::config:
      return base_dir(environment_.xdg_config_home, ".config");
    case Folder::cache:
      return base_dir(environment_.xdg_cache_home, ".cache");
    case Folder::state:
      return base_dir(environment_.xdg_state_home, ".local/state");
    case Folder::temporary:
      // Like the C library's own choice of a temporary folder: TMPDIR when it is absolute.
      if (environment_.tmpdir && environment_.tmpdir->front() == '/') {
        return std::filesystem::path(*environment_.tmpdir);
      }
      // Needs no home, so a temporary folder is found even when the other lookups give nothing.
      return std::filesystem::path("/tmp");
  }
  // Reached only for a value that no case above handles.
  return std::nullopt;
}

}  // namespace vossel::platform
