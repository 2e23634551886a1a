// How fast a file read for upload becomes its JSON reply. The reply for a 100 MiB file is about
// 370 MB of text, so the encoder is compared with two references measured in the same run:
// a general JSON library building and dumping the same record, and the least any encoder must
// pay, which is allocating a fresh buffer of the reply's size and touching every page of it.
// That floor is taken exactly as render_json takes its own buffer, with the same huge-page
// advice (advise_huge_pages), so that the ratio compares like with like; the same floor without
// the advice is printed beside it, to show what the advice saves.
//
// The general library is slow enough that it is measured on 10 MiB and its time scaled by ten;
// the output says so. Peak memory is meaningful only for a run of the encoder alone:
//   upload_reply_bench --benchmark_filter=RenderJson

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/byte_array.h"
#include "commands/upload.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileBytes = 100 * kMiB;
constexpr std::size_t kLibraryBytes = 10 * kMiB;
constexpr double kLibraryScale = static_cast<double>(kFileBytes) / kLibraryBytes;

vossel::LocalFilePayload random_payload(std::size_t size) {
  vossel::LocalFilePayload payload{"Kick \"Deep\" 01.wav", {}, "audio/wav"};
  payload.bytes.resize(size);
  std::mt19937_64 generator(20240611);
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = generator();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
      payload.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
    }
  }
  return payload;
}

const vossel::LocalFilePayload& file_payload() {
  static const vossel::LocalFilePayload payload = random_payload(kFileBytes);
  return payload;
}

std::size_t reply_size() {
  static const std::size_t size = vossel::render_json(file_payload()).size();
  return size;
}

void BM_RenderJson(benchmark::State& state) {
  const auto& payload = file_payload();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string text = vossel::render_json(payload);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.counters["text_MB"] = static_cast<double>(size) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RenderJson)->Unit(benchmark::kMillisecond)->Iterations(8);

// The buffer as render_json makes it: reserved, advised, then written once.
void BM_TouchFreshBuffer(benchmark::State& state) {
  const std::size_t size = reply_size();
  for (auto _ : state) {
    std::string text;
    text.reserve(size);
    vossel::advise_huge_pages(text.data(), text.capacity());
    text.append(size, ' ');
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_TouchFreshBuffer)->Unit(benchmark::kMillisecond)->Iterations(8);

// The same without the advice, for information only.
void BM_TouchFreshBufferWithoutHugePages(benchmark::State& state) {
  const std::size_t size = reply_size();
  for (auto _ : state) {
    std::string text(size, ' ');
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_TouchFreshBufferWithoutHugePages)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_GeneralLibrary10MiB(benchmark::State& state) {
  static const vossel::LocalFilePayload payload = random_payload(kLibraryBytes);
  for (auto _ : state) {
    nlohmann::json record;
    record["filename"] = payload.filename;
    record["bytes"] = payload.bytes;
    record["mime_type"] = *payload.mime_type;
    std::string text = record.dump();
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GeneralLibrary10MiB)->Unit(benchmark::kMillisecond)->Iterations(2);

// Keeps each benchmark's mean time per iteration so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds_[run.run_name.function_name] =
          run.real_accumulated_time / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto found = [&](const char* name) {
      const auto it = seconds_.find(name);
      return it == seconds_.end() ? -1.0 : it->second;
    };
    const double encoder = found("BM_RenderJson");
    const double baseline = found("BM_TouchFreshBuffer");
    const double library10 = found("BM_GeneralLibrary10MiB");
    const double unadvised = found("BM_TouchFreshBufferWithoutHugePages");
    std::printf("\n100 MiB of random bytes, reply text %.1f MB\n",
                static_cast<double>(reply_size()) / 1e6);
    if (encoder > 0) std::printf("  render_json:                     %8.1f ms\n", encoder * 1e3);
    if (baseline > 0) {
      std::printf("  allocate + touch reply-size buf, huge-page advice as render_json: %8.1f ms\n",
                  baseline * 1e3);
    }
    if (unadvised > 0) {
      std::printf("  same without the advice (information):                          %8.1f ms\n",
                  unadvised * 1e3);
    }
    if (library10 > 0) {
      std::printf(
          "  general JSON library, measured at 10 MiB: %8.1f ms, scaled x%.0f to "
          "100 MiB: %8.1f ms\n",
          library10 * 1e3, kLibraryScale, library10 * kLibraryScale * 1e3);
    }
    if (encoder > 0 && library10 > 0) {
      std::printf("  general library (scaled) / render_json: %6.1fx faster (goal: >= 30x)\n",
                  library10 * kLibraryScale / encoder);
    }
    if (encoder > 0 && baseline > 0) {
      std::printf("  render_json / allocate+touch, both advised: %6.2fx (goal: <= 1.5x)\n",
                  encoder / baseline);
    }
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const double peak = static_cast<double>(usage.ru_maxrss) * 1024.0;  // ru_maxrss is in KiB
  const double needed = static_cast<double>(kFileBytes + reply_size());
  std::printf(
      "\npeak RSS over the %zu benchmark(s) run: %.1f MiB; file + reply text: %.1f MiB; "
      "ratio %.2f (goal: <= 1.3 for a run of BM_RenderJson alone)\n",
      ran, peak / kMiB, needed / kMiB, peak / needed);
  return 0;
}
