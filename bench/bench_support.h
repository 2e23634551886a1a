#pragma once
// Shared by the benchmark programs: a console reporter that also keeps each benchmark's time,
// so that a program can print the ratios its goals are stated in after the usual table.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vossel::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
        seconds_[run.run_name.function_name +
                 (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
            run.GetAdjustedRealTime() / 1e9 *
            (run.time_unit == benchmark::kMillisecond   ? 1e6
             : run.time_unit == benchmark::kMicrosecond ? 1e3
             : run.time_unit == benchmark::kSecond      ? 1e9
                                                        : 1.0);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Seconds per iteration, or a negative number when the benchmark did not run (filtered out).
  double seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? -1.0 : found->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Prints "name: a / b = ratio (goal ...)" when both ran.
inline void print_ratio(const RecordingReporter& reporter, const std::string& label,
                        const std::string& numerator, const std::string& denominator,
                        const std::string& goal) {
  const double a = reporter.seconds(numerator);
  const double b = reporter.seconds(denominator);
  if (a <= 0 || b <= 0) return;
  std::printf("%-58s %8.3f   (%s)\n", label.c_str(), a / b, goal.c_str());
}

// Resident memory of this process, and its peak since the last reset, in bytes (Linux).
inline long long status_field_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoll(line.substr(prefix.size()));
  }
  return -1;
}
inline long long resident_bytes() {
  return status_field_kib("VmRSS") * 1024;
}
inline long long peak_resident_bytes() {
  return status_field_kib("VmHWM") * 1024;
}
// Makes the peak start again from the current resident size.
inline void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace vossel::bench
