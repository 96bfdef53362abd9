// entry_point calls per second on 1, 2, 4 and 8 host threads, for the metered
// plug-in and its unmetered twin, each call with the hyperparameter text "{}".
// Every thread makes calls for the whole measured time; throughput is counted
// over wall-clock time. After Google Benchmark's own table, prints for each
// plug-in the speed-up over one thread, and the metered / unmetered
// throughput at each thread count.
//
// Every commit of the metered plug-in is an atomic subtract on the shared
// budget and an atomic XOR on the shared signature, and every allocation
// updates the shared memory counters: the metered speed-up shows what those
// shared cache lines cost next to the unmetered one, which has none of them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "plugin_dir.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

constexpr int kThreadCounts[] = {1, 2, 4, 8};

const vumo_challenge* challenge_word() {
  static const vumo_challenges::knapsack::Challenge challenge;
  return vumo::challenge_handle(challenge);
}

void entry_point_calls(benchmark::State& state, const vumo_host::Plugin* plugin) {
  const vumo_host::HyperparameterText text{std::string("{}"), 0};
  for (auto _ : state) {
    vumo_host::CallOutcome outcome =
        vumo_host::call_entry_point(*plugin, challenge_word(), nullptr, nullptr, text);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}

// Keeps the calls per second of every run, by benchmark name and thread count,
// while the console reporter prints them as usual.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const auto rate = run.counters.find("items_per_second");
      if (rate == run.counters.end()) continue;
      calls_per_second_[{run.run_name.function_name, run.threads}] = rate->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> calls_per_second(const std::string& name, int threads) const {
    const auto found = calls_per_second_.find({name, threads});
    if (found == calls_per_second_.end()) return std::nullopt;
    return found->second;
  }

 private:
  std::map<std::pair<std::string, int64_t>, double> calls_per_second_;
};

}  // namespace

int main(int argc, char** argv) {
  vumo_bench::PluginDir plugin_dir;
  if (!plugin_dir.take_from(argc, argv, "vumo-throughput-bench")) return 2;
  plugin_dir.print_source();
  std::optional<vumo_host::Plugin> loaded_metered;
  std::optional<vumo_host::Plugin> loaded_unmetered;
  try {
    loaded_metered.emplace(vumo_host::Plugin::load(plugin_dir.path(VUMO_PLUGIN_METERED)));
    loaded_unmetered.emplace(vumo_host::Plugin::load(plugin_dir.path(VUMO_PLUGIN_UNMETERED)));
  } catch (const vumo_host::PluginLoadError& error) {
    std::fprintf(stderr, "vumo-throughput-bench: %s\n", error.what());
    return 1;
  }
  const vumo_host::Plugin& metered = *loaded_metered;
  const vumo_host::Plugin& unmetered = *loaded_unmetered;
  metered.set_fuel_remaining(int64_t{1} << 62);

  const std::pair<const char*, const vumo_host::Plugin*> plugins[] = {
      {"entry_point/metered", &metered}, {"entry_point/unmetered", &unmetered}};
  for (const auto& [name, plugin] : plugins) {
    benchmark::internal::Benchmark* bench =
        benchmark::RegisterBenchmark(name, entry_point_calls, plugin);
    for (int threads : kThreadCounts) bench->Threads(threads);
    bench->UseRealTime()->MinTime(1.0);
  }

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-24s %8s %16s %10s\n", "plug-in", "threads", "calls/s", "speed-up");
  for (const auto& [name, plugin] : plugins) {
    const std::optional<double> one = reporter.calls_per_second(name, 1);
    for (int threads : kThreadCounts) {
      const std::optional<double> rate = reporter.calls_per_second(name, threads);
      if (!rate) continue;
      std::printf("%-24s %8d %16.0f", name, threads, *rate);
      if (one) std::printf(" %9.2fx", *rate / *one);
      std::printf("\n");
    }
  }
  std::printf("\n%8s %28s\n", "threads", "metered / unmetered calls/s");
  for (int threads : kThreadCounts) {
    const std::optional<double> with = reporter.calls_per_second(plugins[0].first, threads);
    const std::optional<double> without = reporter.calls_per_second(plugins[1].first, threads);
    if (with && without) std::printf("%8d %27.3fx\n", threads, *with / *without);
  }
  benchmark::Shutdown();
  return 0;
}
