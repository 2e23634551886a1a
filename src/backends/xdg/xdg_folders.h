#pragma once
// Standard folders on Linux desktops: the XDG base directories and the user-dirs settings
// ("user-dirs.dirs"), with the customary folders under HOME when a setting is missing.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace vossel::platform {

struct XdgEnvironment {
  std::optional<std::string> home;             // HOME, or the user database when HOME is unset
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> xdg_cache_home;   // XDG_CACHE_HOME
  std::optional<std::string> xdg_state_home;   // XDG_STATE_HOME
  std::optional<std::string> tmpdir;           // TMPDIR

  // Reads the process environment once; later lookups never touch getenv, which is not safe
  // to call while other threads may change the environment.
  static XdgEnvironment from_process();
};

class XdgFolders final : public StandardFolders {
 public:
  explicit XdgFolders(XdgEnvironment environment) : environment_(std::move(environment)) {}
  std::optional<std::filesystem::path> lookup(Folder folder) const override;
  // The desktop's volume manager mounts removable drives under /run/media/<user>/.
  std::span<const std::string_view> external_volume_prefixes() const override;

 private:
  std::optional<std::filesystem::path> home() const;
  // The base folder in `setting` when it is an absolute path, else `fallback` under HOME.
  std::optional<std::filesystem::path> base_dir(const std::optional<std::string>& setting,
                                                const char* fallback) const;
  std::optional<std::filesystem::path> user_dir(const char* key, const char* fallback) const;
  XdgEnvironment environment_;
};

}  // namespace vossel::platform
