// What the registry costs the app's start: building it as the app does before its window shows
// (the worker pool of Registry::default_workers() threads, the store thread and, with an
// updater, the updater's worker and its HTTPS client), against starting and joining the same
// number of bare threads. Only the building is timed; taking the registry down happens when the
// app ends. The window benchmark bench/window/startup_memory.mjs holds the whole start against
// a bare WebKitGTK window; this one says how much of it is the registry's.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/headless/headless.h"
#include "backends/xdg/xdg_folders.h"
#include "bench_support.h"
#include "commands/app.h"
#include "registry/registry.h"

namespace {

std::filesystem::path bench_home() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vossel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

// The app's services over a temporary home, as the shell gives them.
struct BenchApp {
  vossel::platform::XdgFolders folders{[] {
    vossel::platform::XdgEnvironment environment;
    environment.home = bench_home().string();
    return environment;
  }()};
  vossel::platform::HeadlessFolderPicker picker;
  vossel::platform::HeadlessMainThread main_thread;
  vossel::platform::HeadlessDrag drag;
  vossel::App app{vossel::AppIdentity{"bench.vossel.bundle"},
                  vossel::platform::Services{folders, picker, main_thread, drag}};
};

enum class WithUpdater { no, yes };

void build_registry(benchmark::State& state, WithUpdater with_updater) {
  BenchApp bench;
  for (auto _ : state) {
    vossel::RegistryServices services;
    if (with_updater == WithUpdater::yes) {
      services.updater =
          vossel::update::UpdaterSettings{"https://updates.vosselrovaru.example/releases.json",
                                          "",
                                          "linux-x86_64",
                                          "1.0.0",
                                          "passive",
                                          std::nullopt,
                                          "vossel-rovaru/1.0.0",
                                          bench_home() / "vossel-rovaru"};
    }
    const auto start = std::chrono::steady_clock::now();
    auto registry = std::make_unique<vossel::Registry>(bench.app, std::move(services));
    const auto built = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(built - start).count());
    registry.reset();
  }
  state.counters["threads"] = static_cast<double>(vossel::Registry::default_workers());
}

void RegistryStartup(benchmark::State& state) {
  build_registry(state, WithUpdater::no);
}

void RegistryStartupWithUpdater(benchmark::State& state) {
  build_registry(state, WithUpdater::yes);
}

// As many threads as the registry starts (its pool, its store thread and the updater's worker),
// each of which ends at once; only their starting is timed.
void BareThreads(benchmark::State& state) {
  const std::size_t count = vossel::Registry::default_workers() + 2;
  for (auto _ : state) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([] {});
    const auto started = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(started - start).count());
    for (auto& thread : threads) thread.join();
  }
}

BENCHMARK(RegistryStartup)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(RegistryStartupWithUpdater)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BareThreads)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vossel::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_home());
  return 0;
}
