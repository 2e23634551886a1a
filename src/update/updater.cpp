#include "update/updater.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "base/json_writer.h"
#include "update/install.h"
#include "update/minisign.h"

namespace vossel::update {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";

// Writes the download to its file and computes its digest on a thread of its own, so that both
// overlap with receiving and decrypting instead of adding to it. The bytes wait in fixed
// buffers: when all are full, the receiving thread waits, so memory stays bounded whatever the
// download's size. 16 MiB of them ride out the stretches in which a busy machine does not run
// the writing thread; with 4 MiB the receiving thread stalled visibly under load.
class BackgroundWriter {
 public:
  explicit BackgroundWriter(int fd) : fd_(fd), worker_([this] { run(); }) {
    for (auto& buffer : buffers_) buffer.reserve(kBufferBytes);
    for (auto& buffer : buffers_) free_.push_back(&buffer);
  }
  ~BackgroundWriter() { stop(); }
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Fails once writing the file has failed.
  Result<void> add(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      if (write_error_ != 0)
        return fail("the update could not be saved: " + store_error(write_error_));
      if (filling_ == nullptr) filling_ = take_free();
      const std::size_t room = kBufferBytes - filling_->size();
      const std::size_t taken = std::min(room, bytes.size());
      filling_->insert(filling_->end(), bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(taken));
      bytes = bytes.subspan(taken);
      if (filling_->size() == kBufferBytes) hand_over();
    }
    return {};
  }

  // Waits until every byte is written and hashed; the digest, or the write's failure.
  Result<Digest> finish() {
    if (filling_ != nullptr && !filling_->empty()) hand_over();
    stop();
    if (write_error_ != 0)
      return fail("the update could not be saved: " + store_error(write_error_));
    return digest_.finish();
  }

 private:
  static constexpr std::size_t kBufferBytes = 1024 * 1024;
  static constexpr std::size_t kBuffers = 16;
  // Each write is kept to the size of the pieces the body arrives in. Writes of a whole
  // megabyte make the kernel fill large page-cache blocks, which on virtual machines that hand
  // free memory back to their host often come back untouched and cost a host fault per page:
  // measured here, that made one download in two take a third more time.
  static constexpr std::size_t kWriteBytes = 128 * 1024;

  std::vector<std::uint8_t>* take_free() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !free_.empty(); });
    auto* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }

  void hand_over() {
    {
      std::lock_guard lock(mutex_);
      full_.push_back(std::exchange(filling_, nullptr));
    }
    changed_.notify_all();
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void run() {
    for (;;) {
      std::vector<std::uint8_t>* buffer = nullptr;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !full_.empty() || stopping_; });
        if (full_.empty()) return;
        buffer = full_.front();
        full_.pop_front();
      }
      write_out(*buffer);
      digest_.update(*buffer);
      buffer->clear();
      {
        std::lock_guard lock(mutex_);
        free_.push_back(buffer);
      }
      changed_.notify_all();
    }
  }

  void write_out(const std::vector<std::uint8_t>& buffer) {
    std::size_t written = 0;
    while (write_error_ == 0 && written < buffer.size()) {
      const std::size_t part = std::min(buffer.size() - written, kWriteBytes);
      const ssize_t n = ::write(fd_, buffer.data() + written, part);
      if (n < 0 && errno != EINTR) write_error_ = errno;
      if (n > 0) written += static_cast<std::size_t>(n);
    }
  }

  int fd_;
  // Set by the worker, read by the receiving thread; a late look only delays the failure.
  std::atomic<int> write_error_ = 0;
  FileDigest digest_;
  std::array<std::vector<std::uint8_t>, kBuffers> buffers_;
  std::vector<std::vector<std::uint8_t>*> free_;
  std::deque<std::vector<std::uint8_t>*> full_;
  std::vector<std::uint8_t>* filling_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::thread worker_;
};

// Writes the body to the download file and into the digest, and tells the page how far it got.
class DownloadWriter final : public DownloadSink {
 public:
  DownloadWriter(int fd, DownloadProgress& progress, std::chrono::milliseconds interval)
      : progress_(progress), interval_(interval), file_(fd) {}

  void started(std::optional<std::uint64_t> length) override {
    progress_.started(length);
    last_told_ = Clock::now();
  }

  Result<void> received(std::span<const std::uint8_t> bytes) override {
    if (auto added = file_.add(bytes); !added) return added;
    untold_ += bytes.size();
    if (Clock::now() - last_told_ >= interval_) tell();
    return {};
  }

  // Tells what is left and that the body is complete; returns the file's digest.
  Result<Digest> finish() {
    if (untold_ > 0) tell();
    progress_.finished();
    return file_.finish();
  }

 private:
  void tell() {
    progress_.chunk(untold_);
    untold_ = 0;
    last_told_ = Clock::now();
  }

  DownloadProgress& progress_;
  std::chrono::milliseconds interval_;
  BackgroundWriter file_;
  std::uint64_t untold_ = 0;
  Clock::time_point last_told_;
};

}  // namespace

void log_line(std::string_view line) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

std::string offer_json(const Offer& offer) {
  std::string text;
  JsonWriter writer(text);
  writer.begin_object();
  writer.key("currentVersion").string(offer.current_version);
  writer.key("version").string(offer.version);
  writer.key("date").optional_string(offer.date);
  writer.key("notes").optional_string(offer.notes);
  writer.key("rawJson").json_text(offer.raw.dump());
  writer.end_object();
  return text;
}

Updater::Updater(UpdaterSettings settings, std::chrono::milliseconds progress_interval)
    : settings_(std::move(settings)), progress_interval_(progress_interval) {}

Result<std::optional<Offer>> Updater::check(const CheckOptions& options) {
  std::lock_guard lock(mutex_);
  offer_.reset();
  downloaded_.reset();
  HttpOptions http{options.headers, options.timeout, options.proxy, settings_.ca_file,
                   settings_.user_agent};
  auto response = get_text(settings_.endpoint, "application/json", http, kManifestLimitBytes,
                           "the update endpoint's answer is larger than the limit of 1 MiB");
  if (!response) return response.failure();
  if (response->status == 204) {
    log_line("update endpoint returned 204 No Content");
    return std::optional<Offer>();
  }
  if (response->status < 200 || response->status >= 300) {
    // The page gets the channel's one text for every failed status; the status itself is for
    // whoever reads the log.
    log_line("update endpoint did not respond with a successful status code");
    log_line("update endpoint answered with status " + std::to_string(response->status));
    return fail(kNoValidRelease);
  }
  auto manifest = read_manifest(response->body);
  if (!manifest) return manifest.failure();
  std::string platform = options.target.value_or(settings_.platform);
  auto archive = archive_for(*manifest, platform);
  if (!archive) return archive.failure();
  auto running = parse_version(settings_.current_version);
  if (!running) return fail("the running version cannot be read: " + running.error());
  if (!is_update(*running, manifest->version, options.downgrades)) {
    return std::optional<Offer>();
  }
  offer_ = Offer{settings_.current_version, manifest->version_text, manifest->version,
                 manifest->pub_date,        manifest->notes,        std::move(manifest->raw),
                 std::move(platform),       std::move(*archive),    std::move(http)};
  return offer_;
}

Result<void> Updater::download(DownloadProgress& progress, const std::atomic<bool>* cancel) {
  std::lock_guard lock(mutex_);
  downloaded_.reset();
  if (!offer_) return fail("no update is on offer: check for one first");
  auto layout = find_layout(settings_.executable);
  if (!layout) return layout.failure();
  auto key_file = decode_base64(settings_.public_key);
  if (!key_file)
    return fail("the update public key of this build cannot be read: " + key_file.error());
  auto key = read_public_key(*key_file);
  if (!key) return fail("the update public key of this build cannot be read: " + key.error());
  auto signature_file = decode_base64(offer_->archive.signature);
  if (!signature_file)
    return fail("the update's signature cannot be read: " + signature_file.error());
  auto signature = read_signature(*signature_file);
  if (!signature) return fail("the update's signature cannot be read: " + signature.error());

  auto file = open_download_file(*layout);
  if (!file) return file.failure();
  DownloadWriter writer(file->get(), progress, progress_interval_);
  if (auto fetched = update::download(offer_->archive.url, offer_->http, writer, cancel);
      !fetched) {
    return fetched;
  }
  const auto digest = writer.finish();
  if (!digest) return digest.failure();
  if (auto verified = verify_file(*key, *signature, file->get(), &*digest); !verified) {
    return verified;
  }
  // Only now is the trusted comment known to come from the key's owner.
  auto release =
      check_signed_release(signature->trusted_comment, offer_->version, offer_->platform);
  if (!release) return release.failure();
  downloaded_ = Download{std::move(*file), std::move(release->version)};
  return {};
}

Result<void> Updater::install() {
  std::lock_guard lock(mutex_);
  if (!downloaded_) return fail("no verified update has been downloaded: download it first");
  auto layout = find_layout(settings_.executable);
  if (!layout) return layout.failure();
  // A download is installed once: after a refusal (a hostile archive, say) the page checks
  // again rather than repeat the same refusal.
  const Download download = std::move(*downloaded_);
  downloaded_.reset();
  offer_.reset();
  return install_archive(*layout, download.file.get(), download.version);
}

}  // namespace vossel::update
