#pragma once
// A complete application over a temporary home folder: real files in real folders, the XDG
// folders pointed inside it, and the headless platform backend.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.h"
#include "backends/headless/headless.h"
#include "backends/xdg/xdg_folders.h"

namespace vossel::testing {

inline constexpr const char* kTestBundle = "test.vossel.bundle";

// A folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct TestApp {
  explicit TestApp(std::optional<std::string> home_override = {});

  TempDir root;
  std::filesystem::path home;
  platform::XdgFolders folders;
  platform::HeadlessFolderPicker picker;
  platform::HeadlessMainThread main_thread;
  platform::HeadlessDrag drag;
  App app;

  std::filesystem::path data_dir() const { return home / ".local/share" / kTestBundle; }
  std::filesystem::path settings_file() const { return data_dir() / "vossel-settings.json"; }
  std::filesystem::path downloads() const { return home / "Downloads"; }
  std::filesystem::path default_folder() const { return downloads() / "Vossel Rovaru"; }

  void write_settings(std::string_view text) const;
  nlohmann::json read_settings() const;
};

void write_file(const std::filesystem::path& file, std::string_view content);
// Every name in the folder, hidden ones included, sorted.
std::vector<std::string> names_in(const std::filesystem::path& folder);
std::string read_text(const std::filesystem::path& file);
// Sets the file's modification time in seconds since the epoch (negative for before 1970).
void set_modified(const std::filesystem::path& file, long long seconds);

// The id of a process that has ended, for names that must look like the leftovers of an earlier
// run.
int ended_process_id();

// Runs `write` in a child process that the system kills as soon as a file it writes grows past
// 4 KiB: a write cut short halfway, as by a crash or a kill. Returns the child's process id.
// Reports a test failure when the child was not killed that way.
int run_killed_halfway(const std::function<void()>& write);

// While it lives, the calling thread is held to the permission bits of files and folders even
// when the tests run as root, who may otherwise write into any folder: the capabilities that
// override those checks are dropped from this thread's effective set, and given back at the end.
// For any other user nothing changes.
class PermissionChecksOnThisThread {
 public:
  PermissionChecksOnThisThread();
  ~PermissionChecksOnThisThread();
  PermissionChecksOnThisThread(const PermissionChecksOnThisThread&) = delete;
  PermissionChecksOnThisThread& operator=(const PermissionChecksOnThisThread&) = delete;

 private:
  std::uint32_t saved_effective_ = 0;
};

}  // namespace vossel::testing
