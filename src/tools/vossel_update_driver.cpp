// vossel-update-driver: the updater without a window, for the install tests and the update
// benchmarks. It runs the same code as the app's updater operations.
//
//   vossel-update-driver install EXECUTABLE ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE VERSION
//     verifies ARCHIVE against the minisign signature and key files, checks that the signature
//     names VERSION for linux-x86_64, and installs it into the installation that EXECUTABLE
//     belongs to
//   vossel-update-driver update EXECUTABLE ENDPOINT PUBLIC_KEY_BASE64 CURRENT_VERSION [CA_FILE]
//     checks ENDPOINT, downloads the offered archive and installs it, as the page would
//
// Prints one line on success ("installed <version>", with how long each step took for `update`;
// "no update") and the failure's text on standard error otherwise, with exit status 1.

#include <fcntl.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "base/file_descriptor.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/updater.h"

namespace {

using vossel::Result;

constexpr const char* kPlatform = "linux-x86_64";

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

Result<void> install(const char* executable, const char* archive, const char* signature_file,
                     const char* key_file, const char* version) {
  auto key = vossel::update::read_public_key(read_whole(key_file));
  if (!key) return key.failure();
  auto signature = vossel::update::read_signature(read_whole(signature_file));
  if (!signature) return signature.failure();
  vossel::FileDescriptor fd(open(archive, O_RDONLY | O_CLOEXEC));
  if (!fd) return vossel::fail(std::string("cannot open ") + archive);
  if (auto verified = vossel::update::verify_file(*key, *signature, fd.get(), nullptr); !verified) {
    return verified;
  }
  auto release =
      vossel::update::check_signed_release(signature->trusted_comment, version, kPlatform);
  if (!release) return release.failure();
  auto layout = vossel::update::find_layout(executable);
  if (!layout) return layout.failure();
  return vossel::update::install_archive(*layout, fd.get(), release->version);
}

// Progress is counted, not printed: the driver is measured, and a line per chunk would weigh.
class CountedProgress final : public vossel::update::DownloadProgress {
 public:
  void started(std::optional<std::uint64_t>) override {}
  void chunk(std::uint64_t length) override { received += length; }
  void finished() override {}
  std::uint64_t received = 0;
};

// The process's user and system time so far, over all its threads, so that the benchmark can
// set the download's work beside its wall time.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

Result<std::string> update(int argc, char** argv) {
  vossel::update::UpdaterSettings settings;
  settings.executable = argv[2];
  settings.endpoint = argv[3];
  settings.public_key = argv[4];
  settings.current_version = argv[5];
  settings.platform = kPlatform;
  settings.user_agent = "vossel-update-driver";
  if (argc > 6) settings.ca_file = argv[6];
  vossel::update::Updater updater(settings);
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point start) {
    return std::to_string(std::chrono::duration<double>(Clock::now() - start).count());
  };
  auto started = Clock::now();
  auto offer = updater.check({});
  if (!offer) return offer.failure();
  if (!*offer) return std::string("no update");
  const std::string check_seconds = seconds_since(started);
  started = Clock::now();
  const double cpu_before = cpu_seconds();
  CountedProgress progress;
  if (auto downloaded = updater.download(progress); !downloaded) return downloaded.failure();
  const std::string download_seconds = seconds_since(started);
  const std::string download_cpu = std::to_string(cpu_seconds() - cpu_before);
  started = Clock::now();
  if (auto installed = updater.install(); !installed) return installed.failure();
  return "installed " + (*offer)->version + " check " + check_seconds + " s download " +
         download_seconds + " s cpu " + download_cpu + " s (" + std::to_string(progress.received) +
         " bytes, verified) install " + seconds_since(started) + " s";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  Result<std::string> outcome = vossel::fail(
      "usage: vossel-update-driver install EXECUTABLE ARCHIVE SIGNATURE_FILE PUBLIC_KEY_FILE "
      "VERSION | update EXECUTABLE ENDPOINT PUBLIC_KEY_BASE64 CURRENT_VERSION [CA_FILE]");
  if (mode == "install" && argc == 7) {
    auto installed = install(argv[2], argv[3], argv[4], argv[5], argv[6]);
    outcome = installed ? Result<std::string>("installed " + std::string(argv[6]))
                        : Result<std::string>(installed.failure());
  } else if (mode == "update" && (argc == 6 || argc == 7)) {
    outcome = update(argc, argv);
  }
  if (!outcome) {
    std::fprintf(stderr, "%s\n", outcome.error().c_str());
    return 1;
  }
  std::printf("%s\n", outcome->c_str());
  return 0;
}
