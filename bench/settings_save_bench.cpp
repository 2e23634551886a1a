// A settings save (pretty JSON to a temporary file, flushed, renamed over the settings file)
// against a bare write, flush and rename of the same bytes.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "commands/settings_store.h"

namespace {

// A settings file of a user with a few hundred samples in the offline library.
nlohmann::json typical_settings() {
  nlohmann::json settings = nlohmann::json::object();
  settings["download_folder"] = "/home/producer/Downloads/Vossel Rovaru";
  auto library = nlohmann::json::array();
  // The fields vary with i so that the entries differ: i = 45 gives a bpm of 90 + 45 % 40 = 95 and
  // a duration of 4045, and bpm stays within 90 to 129.
  for (int i = 0; i < 300; ++i) {
    library.push_back({{"asset_id", "asset-" + std::to_string(i)},
                       {"title", "Dusty Loop " + std::to_string(i)},
                       {"filename", "dusty_loop_" + std::to_string(i) + ".wav"},
                       {"genre", "Hip Hop"},
                       {"instrument", nullptr},
                       {"bpm", 90 + i % 40},
                       {"musical_key", "A minor"},
                       {"sample_type", "loop"},
                       {"duration_ms", 4000 + i},
                       {"downloaded_at", "2026-03-01T12:00:00Z"}});
  }
  settings["offline_library"] = std::move(library);
  return settings;
}

// The static is initialised on the first call, so both benchmarks and the clean-up in main get the
// same folder. mkdtemp replaces the X's inside pattern itself, which is why pattern is the path
// returned.
std::filesystem::path bench_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vossel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void SettingsSave(benchmark::State& state) {
  const auto file = bench_folder() / "store" / "vossel-settings.json";
  vossel::SettingsStore store(file);
  const nlohmann::json settings = typical_settings();
  // The store is filled before the timed loop, so the measurement covers save() alone.
  for (const auto& [key, value] : settings.items()) store.set(key, value);
  for (auto _ : state) {
    if (!store.save()) state.SkipWithError("save failed");
  }
}

void BareWriteFlushRename(benchmark::State& state) {
  // Serialised once, outside the timing, so the baseline pays for file work only.
  const std::string text = typical_settings().dump(2);
  const auto folder = bench_folder() / "bare";
  std::filesystem::create_directories(folder);
  const auto file = folder / "vossel-settings.json";
  // Kept beside the target because rename cannot cross file systems.
  const auto temporary = folder / ".vossel-settings.json.tmp";
  for (auto _ : state) {
    // The rename takes the temporary name away, so each successful iteration creates a new file
    // here.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The chain stops at the first failure, and a short write counts as one. Flushing comes before
    // the rename, so the final name is not given to data still waiting to be written.
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fdatasync(fd) != 0 || ::close(fd) != 0 ||
        ::rename(temporary.c_str(), file.c_str()) != 0) {
      state.SkipWithError("bare write failed");
    }
  }
}

BENCHMARK(SettingsSave)->Unit(benchmark::kMicrosecond)->MinTime(2);
BENCHMARK(BareWriteFlushRename)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vossel::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::puts("\nGoal: a settings save at most 2x a bare write, flush and rename");
  // The names carry no "/min_time" suffix because the reporter keys on function name and arguments
  // only. If a filter left either benchmark out, no ratio is printed.
  vossel::bench::print_ratio(reporter, "settings save / bare write+flush+rename", "SettingsSave",
                             "BareWriteFlushRename", "<= 2");
  // Must follow the runs, since it deletes both benchmarks' subfolders.
  std::filesystem::remove_all(bench_folder());
  benchmark::Shutdown();
  return 0;
}
