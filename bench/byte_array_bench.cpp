// Decoding the `bytes` argument of a 100 MiB write_download_file call from its JSON text:
// the program's own decoder against nlohmann::json and simdjson's On Demand API on the same
// text, for random bytes and for the longest form (every byte 255).

#include <simdjson.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "registry/args.h"

namespace {

constexpr std::size_t kFileBytes = 100u << 20;

enum class Content { random, all_255 };

// The argument object as a page's JSON.stringify writes it.
const std::string& args_text(Content content) {
  static std::string texts[2];
  std::string& text = texts[static_cast<int>(content)];
  if (!text.empty()) return text;
  std::mt19937_64 random(7);
  text.reserve(kFileBytes * 4 + 64);
  text = R"({"filename":"Big Loop.wav","bytes":[)";
  char digits[4];
  for (std::size_t i = 0; i < kFileBytes; ++i) {
    const unsigned value =
        content == Content::all_255 ? 255u : static_cast<unsigned>(random() & 0xFF);
    const int length = std::snprintf(digits, sizeof digits, "%u", value);
    text.append(digits, static_cast<std::size_t>(length));
    text.push_back(i + 1 == kFileBytes ? ']' : ',');
  }
  text += "}";
  return text;
}

constexpr vossel::DeclaredArg kDeclaredArgs[] = {{"filename", vossel::ArgKind::value},
                                                 {"bytes", vossel::ArgKind::byte_array}};

// The reader may take binary parts over from the arguments, so it needs them mutable; a text
// argument object is only read, which lets every iteration decode the same one again.
std::size_t decode_ours(vossel::InvocationArgs& args) {
  vossel::ArgsReader reader("write_download_file", args, kDeclaredArgs);
  auto filename = reader.command_text("filename");
  auto bytes = reader.byte_array("bytes");
  if (!filename || !bytes) throw std::runtime_error("decode failed");
  return bytes->size();
}

void Ours(benchmark::State& state, Content content) {
  const std::string& text = args_text(content);
  vossel::InvocationArgs args(vossel::ArgsText(text, nullptr));
  for (auto _ : state) {
    const std::size_t size = decode_ours(args);
    if (size != kFileBytes) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void Nlohmann(benchmark::State& state, Content content) {
  const std::string& text = args_text(content);
  for (auto _ : state) {
    const auto document = nlohmann::json::parse(text);
    auto bytes = document.at("bytes").get<std::vector<std::uint8_t>>();
    if (bytes.size() != kFileBytes) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void SimdjsonOnDemand(benchmark::State& state, Content content) {
  const std::string& text = args_text(content);
  // On Demand needs padding after the text; the copy is made once, outside the timing.
  const simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser(padded.size() + 64);
  for (auto _ : state) {
    auto document = parser.iterate(padded);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kFileBytes);
    for (auto element : document["bytes"].get_array()) {
      const std::uint64_t value = element.get_uint64();
      if (value > 255) throw std::runtime_error("out of range");
      bytes.push_back(static_cast<std::uint8_t>(value));
    }
    if (bytes.size() != kFileBytes) state.SkipWithError("wrong size");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Peak resident memory of one decode, against the text plus the decoded bytes.
void OursPeakMemory(benchmark::State& state, Content content) {
  const std::string& text = args_text(content);
  vossel::InvocationArgs args(vossel::ArgsText(text, nullptr));
  double ratio = 0;
  for (auto _ : state) {
    vossel::bench::reset_peak();
    const long long before = vossel::bench::resident_bytes();
    const std::size_t size = decode_ours(args);
    const long long peak = vossel::bench::peak_resident_bytes();
    // Everything resident before the call that is not the text (the program, the other
    // content's text) is the same with or without the decode, so it is left out.
    const double baseline = static_cast<double>(before) - static_cast<double>(text.size());
    ratio = (static_cast<double>(peak) - baseline) / static_cast<double>(text.size() + size);
  }
  state.counters["peak_over_text_plus_bytes"] = ratio;
}

BENCHMARK_CAPTURE(OursPeakMemory, random, Content::random)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, random, Content::random)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(SimdjsonOnDemand, random, Content::random)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(Nlohmann, random, Content::random)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(OursPeakMemory, all_255, Content::all_255)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, all_255, Content::all_255)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK_CAPTURE(SimdjsonOnDemand, all_255, Content::all_255)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);
BENCHMARK_CAPTURE(Nlohmann, all_255, Content::all_255)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vossel::bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::puts("\nGoals: nlohmann at least 20x our time, simdjson On Demand at least 1.5x our time");
  for (const char* content : {"random", "all_255"}) {
    const std::string c = content;
    vossel::bench::print_ratio(reporter, "nlohmann / ours (" + c + ")", "Nlohmann/" + c,
                               "Ours/" + c, ">= 20");
    vossel::bench::print_ratio(reporter, "simdjson On Demand / ours (" + c + ")",
                               "SimdjsonOnDemand/" + c, "Ours/" + c, ">= 1.5");
  }
  benchmark::Shutdown();
  return 0;
}
