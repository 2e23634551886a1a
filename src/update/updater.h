#pragma once
// The updater: checks the update endpoint for a newer release, downloads its archive beside
// the installation while verifying the minisign signature, and installs it with one atomic
// switch. Nothing here starts by itself: the page calls each step. No toolkit is involved, so
// the whole road is tested headless.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/file_descriptor.h"
#include "base/result.h"
#include "update/http.h"
#include "update/manifest.h"

namespace vossel::update {

struct UpdaterSettings {
  std::string endpoint;
  // Base64 text of the minisign public-key file.
  std::string public_key;
  // The manifest's platform entry for this build ("linux-x86_64").
  std::string platform;
  std::string current_version;
  // Kept with the other settings for the Windows installer; it has no effect on Linux.
  std::string windows_install_mode;
  std::optional<std::string> ca_file;
  std::string user_agent;
  // The running program's path, from which the installation is found.
  std::filesystem::path executable;
};

// What the page may add to a check; the download of the offered release uses the same
// headers, time-out and proxy.
struct CheckOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  // Replaces the build's platform name when picking the manifest's entry.
  std::optional<std::string> target;
  Downgrades downgrades = Downgrades::refuse;
};

// A release that the check found to be an update.
struct Offer {
  std::string current_version;
  std::string version;
  Version parsed_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  nlohmann::json raw;
  // The manifest's platform entry that the archive came from; the signature must name it.
  std::string platform;
  ReleaseArchive archive;
  HttpOptions http;
};

// The page's view of an offer: {currentVersion, version, date, notes, rawJson}.
std::string offer_json(const Offer& offer);

// Progress of a download, told on the downloading thread: one started, chunks whose lengths add
// up to the whole body (at most one per `interval`, so a fast download does not flood the page),
// and finished once the last byte is in.
class DownloadProgress {
 public:
  virtual ~DownloadProgress() = default;
  virtual void started(std::optional<std::uint64_t> length) = 0;
  virtual void chunk(std::uint64_t length) = 0;
  virtual void finished() = 0;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings,
                   std::chrono::milliseconds progress_interval = std::chrono::milliseconds(100));

  const UpdaterSettings& settings() const { return settings_; }

  // Asks the endpoint. nullopt: no update (204, or a version that is not an update). Any failure
  // forgets an earlier offer.
  Result<std::optional<Offer>> check(const CheckOptions& options);
  // Downloads the offered archive into an unnamed file beside the installation and verifies its
  // signature. Needs an offer from check().
  Result<void> download(DownloadProgress& progress, const std::atomic<bool>* cancel = nullptr);
  // Installs the verified download. Needs a download().
  Result<void> install();

 private:
  UpdaterSettings settings_;
  std::chrono::milliseconds progress_interval_;
  // Each step runs on a worker thread; the lock keeps a step from seeing another's half-made state.
  std::mutex mutex_;
  std::optional<Offer> offer_;
  struct Download {
    FileDescriptor file;
    std::string version;
  };
  std::optional<Download> downloaded_;
};

// Writes one line of the updater's log on standard error (the journal, for a desktop session).
void log_line(std::string_view line);

}  // namespace vossel::update
