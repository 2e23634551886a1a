#include "registry/handlers/downloads.h"

#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>

#include "base/file_system.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "commands/download_folder.h"
#include "commands/downloads.h"
#include "commands/file_types.h"
#include "commands/offline_library.h"
#include "registry/updater_worker.h"

namespace vossel::handlers {
namespace {

// Ids are never used twice in a run, so a cancel for a download that has ended cannot reach a
// later one. The main thread alone starts downloads.
std::uint64_t next_download_id() {
  static std::uint64_t last = 0;
  return ++last;
}

// One download under way: the page's line stream, the checks its bytes pass, and where it lands.
// The backend holds it until it reports the end; everything here runs on the main thread.
class RunningDownload final : public platform::AppDownloadWatcher {
 public:
  RunningDownload(App& app, const SecurityConfig& security, std::shared_ptr<LineStream> lines,
                  std::uint64_t id, std::filesystem::path target, std::filesystem::path temporary,
                  std::optional<OfflineDownloadEntry> entry)
      : app_(app),
        bounds_(security),
        lines_(std::move(lines)),
        id_(id),
        target_(std::move(target)),
        temporary_(std::move(temporary)),
        entry_(std::move(entry)) {}

  Result<void> redirect(std::string_view next_url) override { return bounds_.redirect(next_url); }

  Result<void> response(std::string_view final_url, int status,
                        std::optional<std::uint64_t> length) override {
    return bounds_.response(final_url, status, length);
  }

  std::uint64_t byte_bound() const override { return bounds_.byte_bound(); }

  Result<void> received(std::uint64_t total) override {
    auto within = bounds_.received(total);
    if (within && pace_.due(std::chrono::steady_clock::now())) send_progress();
    return within;
  }

  void ended(Result<void> outcome) override {
    if (outcome) outcome = bounds_.complete();
    if (outcome) outcome = land();
    if (!outcome) {
      std::error_code ignored;
      std::filesystem::remove(temporary_, ignored);
      lines_->finish(Reply::message(outcome.error()));
      return;
    }
    send_progress();
    lines_->finish(text(target_.native()));
  }

 private:
  void send_progress() {
    std::string line;
    JsonWriter json(line);
    json.begin_object();
    json.key("event").string("progress");
    json.key("id").integer(static_cast<std::int64_t>(id_));
    json.key("received").integer(static_cast<std::int64_t>(bounds_.received_so_far()));
    json.key("total");
    if (const auto total = bounds_.announced()) {
      json.integer(static_cast<std::int64_t>(*total));
    } else {
      json.null();
    }
    json.end_object();
    lines_->send_line(std::move(line));
  }

  // The rename replaces a file or link of the final name in one step, so readers of the folder
  // see the old file or the new one, never a part.
  Result<void> land() {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(store_error(errno));
    if (!entry_) return {};
    entry_->filename = text::lossy_utf8(target_.filename().native());
    return register_offline_download(app_, std::move(*entry_));
  }

  App& app_;
  DownloadBounds bounds_;
  ProgressPace pace_;
  std::shared_ptr<LineStream> lines_;
  std::uint64_t id_;
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::optional<OfflineDownloadEntry> entry_;
};

Result<std::filesystem::path> prepared_folder(App& app) {
  auto folder = get_download_folder_sync(app);
  if (!folder) return folder.failure();
  if (auto created = fs::create_folders(*folder); !created) return created.failure();
  app.remove_stale_temporaries_once(*folder);
  return std::filesystem::path(*folder);
}

}  // namespace

Result<DownloadArgs> decode_download_args(ArgsReader& args) {
  auto url = args.operation_text("url");
  if (!url) return url.failure();
  auto filename = args.operation_text("filename");
  if (!filename) return filename.failure();
  auto given = args.optional_value("entry");
  if (!given) return given.failure();
  std::optional<OfflineDownloadEntry> entry;
  if (*given) {
    auto decoded = args.decoded("entry", decode_offline_entry);
    if (!decoded) return decoded.failure();
    entry = std::move(*decoded);
  }
  return DownloadArgs{std::move(*url), std::move(*filename), std::move(entry)};
}

Result<void> DownloadBounds::redirect(std::string_view next_url) {
  // Every step must be as permitted as the address the page asked for, before it is asked: the
  // request of a step carries the cookies of its host, and a step off the permitted hosts must
  // learn nothing of the download.
  if (++redirects_ > kMaxDownloadRedirects) return fail(std::string(kDownloadRedirectedTooOften));
  if (!app_download_url_allowed(security_, next_url)) {
    return fail(std::string(kDownloadRedirectRefused));
  }
  return {};
}

Result<void> DownloadBounds::response(std::string_view final_url, int status,
                                      std::optional<std::uint64_t> length) {
  // The backend checks each redirect before it follows it; the address that answered is checked
  // again here, so that a backend whose network session follows redirects on its own is held to
  // the same rule.
  if (!app_download_url_allowed(security_, final_url)) {
    return fail(std::string(kDownloadRedirectRefused));
  }
  if (status < 200 || status > 299) {
    return fail("The server answered the download with status " + std::to_string(status));
  }
  announced_ = length;
  if (length && *length > kMaxDownloadBytes) return fail("File too large");
  return {};
}

Result<void> DownloadBounds::received(std::uint64_t total) {
  received_ = total;
  if (total > kMaxDownloadBytes) return fail("File too large");
  if (announced_ && total > *announced_) return fail(std::string(kDownloadLongerThanAnnounced));
  return {};
}

std::uint64_t DownloadBounds::byte_bound() const {
  return announced_ && *announced_ < kMaxDownloadBytes ? *announced_ : kMaxDownloadBytes;
}

Result<void> DownloadBounds::complete() const {
  if (announced_ && received_ < *announced_)
    return fail(std::string(kDownloadShorterThanAnnounced));
  return {};
}

bool ProgressPace::due(std::chrono::steady_clock::time_point now) {
  if (last_ && now - *last_ < kDownloadProgressInterval) return false;
  last_ = now;
  return true;
}

Result<FileDescriptor> download_start(Call& call) {
  const SecurityConfig* security = call.on_stream_open().security;
  if (security == nullptr) return fail(std::string(kDownloadHostRefused));
  auto args = decode_download_args(call.args);
  if (!args) return args.failure();
  // Everything that can be refused is refused before a request goes out: the name's type, the
  // address, the entry.
  if (fs::holds_nul(args->filename)) return fail("Invalid file name");
  if (auto valid = validate_download_file(args->filename, 0); !valid) return valid.failure();
  if (auto allowed = app_download_url_allowed(*security, args->url); !allowed) {
    return allowed.failure();
  }
  if (args->entry && text::trim(args->entry->asset_id).empty()) {
    return fail("Invalid offline entry");
  }
  auto folder = prepared_folder(call.app);
  if (!folder) return folder.failure();
  std::filesystem::path target = *folder / sanitize_filename(args->filename);
  std::filesystem::path temporary = fs::temporary_name_for(target);

  auto stream = open_line_stream();
  if (!stream) return stream.failure();
  const std::uint64_t id = next_download_id();
  auto lines = stream->second;
  lines->send_line(R"({"event":"started","id":)" + std::to_string(id) + "}");
  auto running = std::make_shared<RunningDownload>(
      call.app, *security, lines, id, std::move(target), temporary, std::move(args->entry));
  if (auto started = call.page.downloads->start(caller(call), id, args->url, temporary, running);
      !started) {
    return started.failure();
  }
  return std::move(stream->first);
}

Reply download_cancel(Call& call) {
  auto id = call.args.optional_whole_number(
      "id", {1, std::numeric_limits<std::int64_t>::max(), "a download's id"});
  if (!id) return refuse(id.failure());
  if (!*id) return Reply::message("missing required key id");
  const auto which = static_cast<std::uint64_t>(**id);
  if (!call.page.downloads->cancel(caller(call), which, std::string(kDownloadCancelled))) {
    return Reply::message("No download has the id " + std::to_string(which));
  }
  return done();
}

}  // namespace vossel::handlers
