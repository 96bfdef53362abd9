// Instance generation against a bare loop that makes the same draws and the
// same row-wise writes into the same zero-filled rows, but never mirrors the
// upper triangle into the lower one. The ratio shows what the mirroring (and
// everything else generate_instance does) costs on top of the draws.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bare_draw_loop.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace knapsack = vumo_challenges::knapsack;

namespace {

void BM_GenerateInstance(benchmark::State& state) {
  const knapsack::Track track{static_cast<uint64_t>(state.range(0)),
                              static_cast<uint32_t>(state.range(1))};
  const knapsack::Seed seed = vumo_bench::generation_seed();
  for (auto _ : state) {
    knapsack::Challenge challenge = knapsack::Challenge::generate_instance(seed, track);
    benchmark::DoNotOptimize(challenge.pair_values.back().data());
    benchmark::ClobberMemory();
  }
}

void BM_BareDrawLoop(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const double p = static_cast<double>(state.range(1)) / 100.0;
  const knapsack::Seed seed = vumo_bench::generation_seed();
  for (auto _ : state) {
    vumo_bench::BareInstance bare = vumo_bench::bare_draw_loop(seed, n, p);
    benchmark::DoNotOptimize(bare.rows.back().data());
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_GenerateInstance)
    ->Args({10000, 25})
    ->Args({1000, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BareDrawLoop)
    ->Args({10000, 25})
    ->Args({1000, 25})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Keeps each repetition's real time per iteration, by name, to print the
// ratio of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        seconds_[run.run_name.function_name + "/" + run.run_name.args].push_back(
            run.real_accumulated_time / static_cast<double>(run.iterations));
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void print_ratio(const std::string& args) const {
    const auto generate = seconds_.find("BM_GenerateInstance/" + args);
    const auto bare = seconds_.find("BM_BareDrawLoop/" + args);
    if (generate == seconds_.end() || bare == seconds_.end()) return;
    std::printf("generate_instance / bare draw loop at %s (medians of %zu and %zu runs): %.3f\n",
                args.c_str(), generate->second.size(), bare->second.size(),
                median(generate->second) / median(bare->second));
  }

 private:
  static double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  }

  std::map<std::string, std::vector<double>> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  // Repeated, interleaved runs by default, so that load from elsewhere on the
  // machine falls on both sides alike; later arguments override these.
  std::vector<char*> args(argv, argv + argc);
  static char repetitions[] = "--benchmark_repetitions=7";
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions, interleave});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("10000/25");
  reporter.print_ratio("1000/25");
  std::printf("target at 10000/25: at most 1.3\n");
  benchmark::Shutdown();
  return 0;
}
