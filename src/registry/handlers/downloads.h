#pragma once
// Files that the app fetches for a page into the download folder, through the calling window's
// own network session: `download.start` answers with a stream of JSON lines (its id first, then
// its progress, then its one reply, the landed file's path), and `download.cancel` stops one.
//
// The bytes pass through the app a slice at a time: the backend writes them to a temporary file
// in the download folder, which is renamed onto the file's final name only
// once every byte has arrived, so that a failed or cancelled download leaves nothing behind and
// an existing file of that name stays whole until then.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "base/file_descriptor.h"
#include "commands/offline_entries.h"
#include "registry/call.h"

namespace vossel::handlers {

// The texts of a download that went wrong on its way.
inline constexpr std::string_view kDownloadRedirectRefused =
    "The download was redirected off the web app's own hosts";
inline constexpr std::string_view kDownloadLongerThanAnnounced =
    "The download was longer than its announced length";
inline constexpr std::string_view kDownloadShorterThanAnnounced =
    "The download ended before its announced length";
inline constexpr std::string_view kDownloadCancelled = "The download was cancelled";
inline constexpr std::string_view kDownloadRedirectedTooOften =
    "The download was redirected more than 20 times";

// The most redirects one download follows, each checked before it is requested.
inline constexpr int kMaxDownloadRedirects = 20;

// Progress lines go out at most this often, so that a fast download does not flood the page.
inline constexpr std::chrono::milliseconds kDownloadProgressInterval{100};

// What `download.start` takes: the address, the name the page wants the file to have, and an
// offline entry to register once the file has landed (its `filename` then becomes the landed
// file's name).
struct DownloadArgs {
  std::string url;
  std::string filename;
  std::optional<OfflineDownloadEntry> entry;
};

Result<DownloadArgs> decode_download_args(ArgsReader& args);

// The checks that one download's bytes must pass, as they come: the answer's status and
// address, the announced length against the size limit, the running count against the limit and
// the announcement, and at the end the count against the announcement.
class DownloadBounds {
 public:
  explicit DownloadBounds(const SecurityConfig& security) : security_(security) {}
  // Another redirect, to `next_url`, before anything is asked of it.
  Result<void> redirect(std::string_view next_url);
  Result<void> response(std::string_view final_url, int status,
                        std::optional<std::uint64_t> length);
  Result<void> received(std::uint64_t total);
  // The most bytes the body may bring: the size limit, or the announcement when it is less.
  std::uint64_t byte_bound() const;
  Result<void> complete() const;
  std::optional<std::uint64_t> announced() const { return announced_; }
  std::uint64_t received_so_far() const { return received_; }

 private:
  const SecurityConfig& security_;
  std::optional<std::uint64_t> announced_;
  std::uint64_t received_ = 0;
  int redirects_ = 0;
};

// Whether a progress line is due: the first always, then one per kDownloadProgressInterval.
class ProgressPace {
 public:
  bool due(std::chrono::steady_clock::time_point now);

 private:
  std::optional<std::chrono::steady_clock::time_point> last_;
};

Result<FileDescriptor> download_start(Call& call);
Reply download_cancel(Call& call);

}  // namespace vossel::handlers
