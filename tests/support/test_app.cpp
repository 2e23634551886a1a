/*
 * Builds a throwaway home folder with an application and headless services wired over it, and
 * supplies the file, process and permission helpers that tests act through. The temporary folder
 * comes first and the home lies beneath it, so removing that one folder clears the whole tree.
 * Settings pass in and out as plain files through the same read and write helpers. Helpers that
 * cannot do their work throw std::runtime_error, while removal of the tree ignores errors.
 */
#include "support/test_app.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vossel::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vossel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so the pattern must be a writable
  // string and is copied to path_ only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests make folders read-only on purpose; give permissions back so that removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // is_directory follows links, so the second test keeps the permission change from reaching a
    // folder outside the tree. The change comes before the iterator advances, which is when it
    // opens the folder.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

namespace {

platform::XdgEnvironment environment_for(const std::filesystem::path& home,
                                         const std::optional<std::string>& home_override) {
  platform::XdgEnvironment environment;
  // An override that is present but empty still replaces the home; only an absent one falls back
  // to the temporary folder.
  environment.home = home_override ? *home_override : home.string();
  return environment;
}

}  // namespace

// Members are built in the order the class declares them, so root exists before home is derived
// from it, and it is destroyed last, after the app.
TestApp::TestApp(std::optional<std::string> home_override)
    : home(std::filesystem::path(root.path()) / "home"),
      folders(environment_for(home, home_override)),
      app(AppIdentity{kTestBundle}, platform::Services{folders, picker, main_thread, drag}) {
  std::filesystem::create_directories(home);
  drag.set_main_thread(&main_thread);
}

void TestApp::write_settings(std::string_view text) const {
  std::filesystem::create_directories(data_dir());
  write_file(settings_file(), text);
}

nlohmann::json TestApp::read_settings() const {
  return nlohmann::json::parse(read_text(settings_file()));
}

void write_file(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order, so sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void set_modified(const std::filesystem::path& file, long long seconds) {
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  // A link gets the time itself, not its target. The access time is set to the same value.
  if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    throw std::runtime_error("cannot set time of " + file.string());
  }
}

int ended_process_id() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffered output the child inherited from the test process.
  if (child == 0) ::_exit(0);
  // Waiting reaps the child; until then its id would still belong to a zombie process.
  if (child < 0 || ::waitpid(child, nullptr, 0) != child) throw std::runtime_error("fork failed");
  return child;
}

int run_killed_halfway(const std::function<void()>& write) {
  const pid_t child = ::fork();
  if (child == 0) {
    // An ignored signal stays ignored across fork, and the oversized write would then fail with
    // EFBIG instead of killing the child.
    std::signal(SIGXFSZ, SIG_DFL);
    // If 10000 bytes are offered in one write, 4096 are taken and the next write raises SIGXFSZ. A
    // file of exactly 4096 bytes does not trigger it.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write();
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) throw std::runtime_error("fork failed");
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ)
      << "the writer was not killed halfway";
  return child;
}

namespace {

// The capabilities are set through the system calls themselves: they act on the calling thread
// only, which is what a guard around one test's calls needs.
struct Capabilities {
  // A process id of 0 means the calling thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

Capabilities current_capabilities() {
  Capabilities capabilities;
  if (::syscall(SYS_capget, &capabilities.header, capabilities.data) != 0) {
    throw std::runtime_error("cannot read this thread's capabilities");
  }
  return capabilities;
}

void set_effective(std::uint32_t effective) {
  // Starting from the current sets leaves the permitted set as it was, and that is what allows a
  // dropped capability to be raised again later.
  Capabilities capabilities = current_capabilities();
  capabilities.data[0].effective = effective;
  if (::syscall(SYS_capset, &capabilities.header, capabilities.data) != 0) {
    throw std::runtime_error("cannot change this thread's capabilities");
  }
}

// The three capabilities are numbers 1, 2 and 3, so the mask is 2 + 4 + 8 = 14 and fits in the
// first 32-bit word.
constexpr std::uint32_t kPermissionOverrides =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);

}  // namespace

PermissionChecksOnThisThread::PermissionChecksOnThisThread()
    : saved_effective_(current_capabilities().data[0].effective) {
  if ((saved_effective_ & kPermissionOverrides) != 0) {
    set_effective(saved_effective_ & ~kPermissionOverrides);
  }
}

PermissionChecksOnThisThread::~PermissionChecksOnThisThread() {
  // Must run on the thread that built the guard. A nested guard saved a set without these bits, so
  // it restores nothing and leaves the outer one in force.
  if ((saved_effective_ & kPermissionOverrides) != 0) set_effective(saved_effective_);
}

}  // namespace vossel::testing
