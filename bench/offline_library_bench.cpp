// get_offline_library over a large library and a large download folder, against the least any
// listing of that folder costs: reading its entries with one status query per file.
//
// The library holds as many entries as the folder holds files. Half of the entries name a file
// in other letter case; the other half name files that are gone, and the files no entry names
// become local items. The reply text is made as the command's reply would be.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backends/headless/headless.h"
#include "backends/xdg/xdg_folders.h"
#include "bench_support.h"
#include "commands/app.h"
#include "commands/app_settings.h"
#include "commands/offline_entries.h"
#include "commands/offline_library.h"

namespace {

namespace stdfs = std::filesystem;
using namespace vossel;

constexpr std::int64_t kFirstDownload = 1'600'000'000;

std::string file_name(int index) {
  char name[32];
  std::snprintf(name, sizeof name, "sample_%06d.wav", index);
  return name;
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

stdfs::path make_temporary_root() {
  std::string pattern = (stdfs::temp_directory_path() / "vossel-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

platform::XdgEnvironment environment_inside(const stdfs::path& home) {
  platform::XdgEnvironment environment;
  environment.home = home.string();
  environment.xdg_data_home = (home / ".local/share").string();
  environment.xdg_config_home = (home / ".config").string();
  return environment;
}

// A temporary home with the download folder and the settings file filled in, and an App over
// it. Made once per size and shared by the command's benchmark and its baseline.
class LibraryFixture {
 public:
  explicit LibraryFixture(int size)
      : root_(make_temporary_root()),
        home_(root_ / "home"),
        folders_(environment_inside(home_)),
        app_(AppIdentity{"bench.vossel.bundle"},
             platform::Services{folders_, picker_, main_thread_, drag_}) {
    folder_ = home_ / "Downloads" / "Vossel Rovaru";
    stdfs::create_directories(folder_);
    std::mt19937_64 random(42);
    for (int i = 0; i < size; ++i) {
      const stdfs::path file = folder_ / file_name(i);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) throw std::runtime_error("cannot create " + file.string());
      const timespec times[2] = {
          {static_cast<time_t>(kFirstDownload + static_cast<std::int64_t>(random() % 50'000'000)),
           0},
          {0, UTIME_OMIT}};
      const timespec modified[2] = {times[1], times[0]};
      ::futimens(fd, modified);
      ::close(fd);
    }

    auto library = nlohmann::json::array();
    for (int i = 0; i < size; ++i) {
      OfflineDownloadEntry entry;
      entry.asset_id = "asset-" + std::to_string(i);
      entry.title = "Sample " + std::to_string(i);
      // The first half names files on disk in other letter case; the second half names files
      // that are not there, which leaves the second half of the files to become local items.
      entry.filename = i < size / 2 ? upper(file_name(i)) : "gone_" + file_name(i);
      entry.genre = "Techno";
      entry.instrument = "Drums";
      entry.bpm = 120 + i % 20;
      entry.musical_key = "A minor";
      entry.sample_type = "loop";
      entry.duration_ms = 4'000 + i % 1'000;
      entry.downloaded_at =
          chrono_like_timestamp(kFirstDownload + static_cast<std::int64_t>(random() % 50'000'000));
      library.push_back(to_json(entry));
    }
    const stdfs::path data = home_ / ".local/share/bench.vossel.bundle";
    stdfs::create_directories(data);
    const nlohmann::json settings = {{"download_folder", folder_.string()},
                                     {"offline_library", std::move(library)}};
    std::FILE* out = std::fopen((data / "vossel-settings.json").c_str(), "wb");
    if (out == nullptr) throw std::runtime_error("cannot write the settings file");
    const std::string text = settings.dump(2);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);

    // The first call loads the settings store, which the app keeps for the rest of the run.
    const auto items = get_offline_library(app_);
    if (!items) throw std::runtime_error(items.error());
    expected_items_ = items->size();
  }

  ~LibraryFixture() {
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }

  App& app() { return app_; }
  // An app that has not loaded the settings store yet, as the offline page's first call meets it.
  std::unique_ptr<App> fresh_app() {
    return std::make_unique<App>(AppIdentity{"bench.vossel.bundle"},
                                 platform::Services{folders_, picker_, main_thread_, drag_});
  }
  const stdfs::path& folder() const { return folder_; }
  std::size_t expected_items() const { return expected_items_; }

 private:
  stdfs::path root_;
  stdfs::path home_;
  stdfs::path folder_;
  platform::XdgFolders folders_;
  platform::HeadlessFolderPicker picker_;
  platform::HeadlessMainThread main_thread_;
  platform::HeadlessDrag drag_;
  App app_;
  std::size_t expected_items_ = 0;
};

// The benchmarks run in the order they are registered, so each size is set up once. Only one
// fixture lives at a time: the app holds one settings store, and a second library kept in the
// heap would change where the allocator finds room for the large replies.
LibraryFixture& fixture(int size) {
  static std::unique_ptr<LibraryFixture> current;
  static int current_size = 0;
  if (!current || current_size != size) {
    current.reset();
    current = std::make_unique<LibraryFixture>(size);
    current_size = size;
  }
  return *current;
}

void GetOfflineLibrary(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto items = get_offline_library(library.app());
    if (!items || items->size() != library.expected_items()) {
      state.SkipWithError("unexpected library");
      break;
    }
    std::string reply = to_json_text(*items);
    benchmark::DoNotOptimize(reply.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The first call of a run, which loads the settings store, holding the library, from its file.
void FirstGetOfflineLibrary(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  // The registrations measured before may have changed the library since it was made.
  const auto now = get_offline_library(library.app());
  const std::size_t expected = now ? now->size() : 0;
  for (auto _ : state) {
    auto app = library.fresh_app();
    auto items = get_offline_library(*app);
    if (!items || items->size() != expected) {
      state.SkipWithError("unexpected library");
      break;
    }
    std::string reply = to_json_text(*items);
    benchmark::DoNotOptimize(reply.data());
  }
}

// The command's parts at the same size: the stored list decoded, the folder listed, the reply
// written, so that a figure of the whole can be told apart.
void ReadOfflineEntries(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto entries = read_offline_entries(library.app());
    if (!entries) {
      state.SkipWithError(entries.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(entries->data());
  }
}

void ListDownloadFolder(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto files = list_download_folder_files(library.app());
    if (!files) {
      state.SkipWithError(files.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(files->data());
  }
}

void WriteLibraryReply(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  const auto items = get_offline_library(library.app());
  if (!items) {
    state.SkipWithError(items.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::string reply = to_json_text(*items);
    benchmark::DoNotOptimize(reply.data());
  }
}

// The floor: every entry of the folder read, and one status query for each.
void BareFolderRead(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DIR* directory = ::opendir(library.folder().c_str());
    if (directory == nullptr) {
      state.SkipWithError("cannot open the folder");
      break;
    }
    std::size_t regular = 0;
    while (const dirent* entry = ::readdir(directory)) {
      struct stat status {};
      if (::fstatat(::dirfd(directory), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(status.st_mode)) {
        ++regular;
      }
    }
    ::closedir(directory);
    benchmark::DoNotOptimize(regular);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same floor in other forms, to tell which of them grows least from 10,000 files to 100,000:
// a status query asking only for what the listing uses, without waiting on a network file
// system's server; and the queries made in the order of the files' inodes rather than the
// folder's, so that the inode table is read from start to end.
enum class Query { stat, smallest_statx };
enum class Order { folder, inode };

void bare_folder_read(benchmark::State& state, Query query, Order order) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  std::vector<std::pair<ino_t, std::string>> names;
  for (auto _ : state) {
    DIR* directory = ::opendir(library.folder().c_str());
    if (directory == nullptr) {
      state.SkipWithError("cannot open the folder");
      break;
    }
    names.clear();
    while (const dirent* entry = ::readdir(directory))
      names.emplace_back(entry->d_ino, entry->d_name);
    if (order == Order::inode) std::sort(names.begin(), names.end());
    std::size_t regular = 0;
    for (const auto& [inode, name] : names) {
      if (query == Query::stat) {
        struct stat status {};
        if (::fstatat(::dirfd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(status.st_mode)) {
          ++regular;
        }
      } else {
        struct statx status {};
        if (::statx(::dirfd(directory), name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                    STATX_TYPE | STATX_MTIME | STATX_SIZE, &status) == 0 &&
            S_ISREG(status.stx_mode)) {
          ++regular;
        }
      }
    }
    ::closedir(directory);
    benchmark::DoNotOptimize(regular);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BareFolderReadStatx(benchmark::State& state) {
  bare_folder_read(state, Query::smallest_statx, Order::folder);
}
void BareFolderReadInodeOrder(benchmark::State& state) {
  bare_folder_read(state, Query::stat, Order::inode);
}
void BareFolderReadStatxInodeOrder(benchmark::State& state) {
  bare_folder_read(state, Query::smallest_statx, Order::inode);
}

// The first items only, as the offline page asks for them before the whole library.
void GetNewestOfflineItems(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto items = get_offline_library(library.app(), 200);
    if (!items || items->size() != std::min<std::size_t>(200, library.expected_items())) {
      state.SkipWithError("unexpected library");
      break;
    }
    std::string reply = to_json_text(*items);
    benchmark::DoNotOptimize(reply.data());
  }
}

// The first call of a run in an app that began loading the settings store as it started, made
// once that load has ended, as the offline page's first call meets it in the app.
void FirstGetOfflineLibraryAfterEarlyLoad(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  const auto now = get_offline_library(library.app());
  const std::size_t expected = now ? now->size() : 0;
  std::unique_ptr<App> app;
  for (auto _ : state) {
    state.PauseTiming();
    // The last round's store is let go untimed too.
    app.reset();
    app = library.fresh_app();
    start_loading_settings(*app);
    (void)open_settings(*app);
    state.ResumeTiming();
    auto items = get_offline_library(*app);
    if (!items || items->size() != expected) {
      state.SkipWithError("unexpected library");
      break;
    }
    std::string reply = to_json_text(*items);
    benchmark::DoNotOptimize(reply.data());
  }
}

// One entry registered into a library of that size: an existing asset's record replaced by one
// that differs, so that every iteration changes the list and rewrites and flushes the whole
// settings file, as every register does.
void RegisterOfflineDownload(benchmark::State& state) {
  auto& library = fixture(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    OfflineDownloadEntry entry;
    entry.asset_id = "asset-" + std::to_string(round % 100);
    entry.title = "Registered " + std::to_string(round++);
    entry.filename = file_name(round % 100);
    entry.bpm = 128;
    entry.downloaded_at = chrono_like_timestamp(kFirstDownload);
    if (auto done = register_offline_download(library.app(), std::move(entry)); !done) {
      state.SkipWithError(done.error().c_str());
      break;
    }
  }
}

BENCHMARK(GetOfflineLibrary)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RegisterOfflineDownload)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderRead)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstGetOfflineLibrary)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadOfflineEntries)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListDownloadFolder)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLibraryReply)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderReadStatx)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderReadInodeOrder)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderReadStatxInodeOrder)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetNewestOfflineItems)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetOfflineLibrary)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderRead)->Arg(20'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(GetOfflineLibrary)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RegisterOfflineDownload)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderRead)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstGetOfflineLibrary)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReadOfflineEntries)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ListDownloadFolder)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteLibraryReply)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderReadStatx)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderReadInodeOrder)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BareFolderReadStatxInodeOrder)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GetNewestOfflineItems)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FirstGetOfflineLibraryAfterEarlyLoad)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vossel::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  vossel::bench::print_ratio(reporter, "get_offline_library 10k / bare folder read 10k",
                             "GetOfflineLibrary/10000", "BareFolderRead/10000", "goal: at most 2");
  vossel::bench::print_ratio(reporter, "get_offline_library 20k / get_offline_library 10k",
                             "GetOfflineLibrary/20000", "GetOfflineLibrary/10000",
                             "goal: at most 2.5");
  vossel::bench::print_ratio(reporter, "get_offline_library 20k / bare folder read 20k",
                             "GetOfflineLibrary/20000", "BareFolderRead/20000", "for comparison");
  vossel::bench::print_ratio(reporter, "get_offline_library 100k / get_offline_library 10k",
                             "GetOfflineLibrary/100000", "GetOfflineLibrary/10000",
                             "goal: at most 11");
  vossel::bench::print_ratio(reporter, "bare folder read 100k / bare folder read 10k",
                             "BareFolderRead/100000", "BareFolderRead/10000",
                             "the floor's own growth");
  vossel::bench::print_ratio(reporter, "bare folder read, smallest statx, 100k / 10k",
                             "BareFolderReadStatx/100000", "BareFolderReadStatx/10000",
                             "the floor's growth with each form");
  vossel::bench::print_ratio(reporter, "bare folder read in inode order 100k / 10k",
                             "BareFolderReadInodeOrder/100000", "BareFolderReadInodeOrder/10000",
                             "for comparison");
  vossel::bench::print_ratio(reporter, "bare folder read, smallest statx, inode order 100k / 10k",
                             "BareFolderReadStatxInodeOrder/100000",
                             "BareFolderReadStatxInodeOrder/10000", "for comparison");
  vossel::bench::print_ratio(reporter, "first get_offline_library after the early load / warm",
                             "FirstGetOfflineLibraryAfterEarlyLoad/100000",
                             "GetOfflineLibrary/100000", "at 100k");
  vossel::bench::print_ratio(reporter, "register_offline_download 100k / 10k",
                             "RegisterOfflineDownload/100000", "RegisterOfflineDownload/10000",
                             "for comparison; goal: one register at 100k at most 150 ms");
  benchmark::Shutdown();
  return 0;
}
