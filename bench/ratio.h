#pragma once
// A console reporter that also prints, at the end, the ratio of each "ours" benchmark to the
// "bare" one it is paired with (by CPU time): pairs are benchmarks named "<step>/ours/<args>" and
// "<step>/bare/<args>".

#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

namespace cvpos::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration && r.aggregate_name != "median") continue;
      std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate) name = name.substr(0, name.rfind('_'));
      times_[name] = r.GetAdjustedCPUTime();  // CPU time: steadier on a busy machine
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, ours] : times_) {
      size_t at = name.find("/ours/");
      if (at == std::string::npos) continue;
      std::string bare = name.substr(0, at) + "/bare/" + name.substr(at + 6);
      auto it = times_.find(bare);
      if (it == times_.end() || it->second <= 0) continue;
      std::printf("ratio %s/%s = %.3f\n", name.substr(0, at).c_str(), name.substr(at + 6).c_str(),
                  ours / it->second);
    }
    std::fflush(stdout);
  }

 private:
  std::map<std::string, double> times_;
};

// main() body for a benchmark binary that prints the ratios.
inline int RunWithRatios(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace cvpos::bench
