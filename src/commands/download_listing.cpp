#include "commands/download_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "base/file_system.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "commands/download_folder.h"
#include "commands/file_types.h"

namespace vossel {
namespace {

// Closes a directory stream when it goes out of scope.
class DirectoryStream {
 public:
  explicit DirectoryStream(DIR* stream) : stream_(stream) {}
  ~DirectoryStream() {
    if (stream_ != nullptr) ::closedir(stream_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return stream_; }

 private:
  DIR* stream_;
};

std::int64_t seconds_since_epoch(const struct stat& status) {
  // A time before 1970 counts as unknown. Dropping the fraction of a positive time is what
  // tv_sec already holds.
  const auto seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec);
  return seconds < 0 ? 0 : seconds;
}

bool ends_with_ignoring_ascii_case(std::string_view name, std::string_view lowered_ending) {
  if (name.size() < lowered_ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - lowered_ending.size());
  return std::equal(tail.begin(), tail.end(), lowered_ending.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

// The name test on the name as the system gives it. For an ASCII name the full lower-case mapping
// only changes A to Z, so the ending can be compared in place; a large folder is nearly all such
// names, and this saves a lower-cased copy of each.
bool is_sample_name(std::string_view raw_name) {
  if (text::is_ascii(raw_name)) {
    return std::any_of(
        kAllowedDownloadExtensions.begin(), kAllowedDownloadExtensions.end(),
        [&](std::string_view ending) { return ends_with_ignoring_ascii_case(raw_name, ending); });
  }
  return has_allowed_extension(text::to_lower(text::lossy_utf8(raw_name)));
}

// Newest first; equal times keep the order in which the folder gave the files. The order is
// found on indices and the records are then moved once each, rather than at every merge step.
std::vector<DownloadFolderFile> newest_first(std::vector<DownloadFolderFile>&& files) {
  std::vector<std::uint32_t> order(files.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return files[a].modified_at > files[b].modified_at;
  });
  std::vector<DownloadFolderFile> sorted;
  sorted.reserve(files.size());
  for (const auto index : order) sorted.push_back(std::move(files[index]));
  return sorted;
}

// A folder's entry that may be a sample file: its name, and whether the folder already said it
// is a regular file. Entries whose kind the file system does not report are kept whatever their
// name, since their status decides first, as for any other entry.
struct Candidate {
  std::string raw_name;
  bool kind_known;
};

// The outcome of one status query: the status, or the error number it failed with.
struct Queried {
  struct stat status;
  int error;
};

// Below this many candidates one thread queries them all: a thread costs more than it saves.
// Above it, the queries are spread over at most kStatusThreads threads. Each query costs about a
// microsecond and a half, nearly all of it in the kernel looking the name up, and the lookups of
// one folder run side by side without waiting for one another, so a folder of 100,000 samples
// is listed in a fraction of the time.
constexpr std::size_t kCandidatesPerThread = 4'096;
constexpr unsigned kStatusThreads = 4;

void query_statuses(int directory_fd, const std::vector<Candidate>& candidates,
                    std::vector<Queried>& queried, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    Queried& out = queried[i];
    out.error = ::fstatat(directory_fd, candidates[i].raw_name.c_str(), &out.status,
                          AT_SYMLINK_NOFOLLOW) == 0
                    ? 0
                    : errno;
  }
}

std::vector<Queried> query_all_statuses(int directory_fd,
                                        const std::vector<Candidate>& candidates) {
  std::vector<Queried> queried(candidates.size());
  const unsigned available = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = static_cast<unsigned>(std::min<std::size_t>(
      {kStatusThreads, available, candidates.size() / kCandidatesPerThread + 1}));
  const auto share = [&](unsigned part) { return candidates.size() * part / threads; };
  const auto query_part = [&](unsigned part) {
    query_statuses(directory_fd, candidates, queried, share(part), share(part + 1));
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(threads);
  // A part whose thread cannot be started is queried here instead: the listing never fails for
  // want of a thread.
  std::vector<unsigned> here = {0};
  for (unsigned part = 1; part < threads; ++part) {
    try {
      helpers.emplace_back(query_part, part);
    } catch (const std::system_error&) {
      here.push_back(part);
    }
  }
  for (const unsigned part : here) query_part(part);
  helpers.clear();  // joins them
  return queried;
}

Result<std::vector<DownloadFolderFile>> list_sample_files(const std::string& folder_text) {
  std::vector<DownloadFolderFile> files;
  // A folder that is not there yet (nothing has been downloaded) or that cannot be looked at is
  // an empty library, not an error.
  struct stat folder_status {};
  if (::stat(folder_text.c_str(), &folder_status) != 0) return files;

  DirectoryStream directory(::opendir(folder_text.c_str()));
  if (directory.get() == nullptr) return fail(store_error(errno));
  const int directory_fd = ::dirfd(directory.get());

  // The names first, then their statuses, then the records in the folder's order: the outcome,
  // failures included, is the one of querying each entry as it is read, since the first failure
  // in the folder's order is the one reported and a failure to read the folder comes after all
  // of them.
  std::vector<Candidate> candidates;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      read_error = errno;
      break;
    }
    // The kind usually comes with the entry itself; only file systems that do not report it
    // cost a status query for every entry.
    if (entry->d_type == DT_UNKNOWN) {
      candidates.push_back(Candidate{entry->d_name, false});
    } else if (entry->d_type == DT_REG && is_sample_name(entry->d_name)) {
      candidates.push_back(Candidate{entry->d_name, true});
    }
  }

  const std::vector<Queried> queried = query_all_statuses(directory_fd, candidates);
  files.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    if (queried[i].error != 0) return fail(store_error(queried[i].error));
    // An entry of known kind may have been replaced by something else since it was read.
    if (!S_ISREG(queried[i].status.st_mode)) continue;
    if (!candidate.kind_known && !is_sample_name(candidate.raw_name)) continue;
    std::string name = text::lossy_utf8(candidate.raw_name);
    std::string path = fs::join(folder_text, name);
    files.push_back(DownloadFolderFile{std::move(name), std::move(path),
                                       static_cast<std::uint64_t>(queried[i].status.st_size),
                                       seconds_since_epoch(queried[i].status)});
  }
  if (read_error != 0) return fail(store_error(read_error));

  return newest_first(std::move(files));
}

}  // namespace

Result<std::vector<DownloadFolderFile>> list_download_folder_files(App& app) {
  auto folder = get_download_folder_sync(app);
  if (!folder) return folder.failure();
  return list_sample_files(*folder);
}

std::string guess_mime(std::string_view filename) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes = {{
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".flac", "audio/flac"},
      {".aiff", "audio/aiff"},
      {".ogg", "audio/ogg"},
      {".mid", "audio/midi"},
      {".midi", "audio/midi"},
      {".zip", "application/zip"},
  }};
  const std::string lowered = text::to_lower(filename);
  for (const auto& [ending, type] : kTypes) {
    if (lowered.ends_with(ending)) return std::string(type);
  }
  return "application/octet-stream";
}

std::string to_json_text(const std::vector<DownloadFolderFile>& files) {
  std::string out;
  out.reserve(files.size() * 128 + 2);
  JsonWriter writer(out);
  writer.begin_array();
  for (const auto& file : files) {
    writer.begin_object()
        .key("filename")
        .string(file.filename)
        .key("path")
        .string(file.path)
        .key("size")
        .unsigned_integer(file.size)
        .key("modified_at")
        .integer(file.modified_at)
        .end_object();
  }
  writer.end_array();
  return out;
}

}  // namespace vossel
