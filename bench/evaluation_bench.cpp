// Evaluation of a valid 2000-item selection on a 3000-item instance: the
// hash-set pass, the range and weight tests, the sort and the ~2 million
// matrix reads of the pair sum.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "vumo-challenges/src/knapsack/mod.h"

namespace knapsack = vumo_challenges::knapsack;

namespace {

constexpr std::size_t kItems = 3000;
constexpr std::size_t kSelected = 2000;

struct Fixture {
  knapsack::Challenge challenge;
  knapsack::Solution solution;
};

// The lightest items fit within max_weight; they are listed in a scrambled
// order, as a solver might give them.
Fixture make_fixture() {
  knapsack::Seed seed{};
  seed[0] = 42;
  Fixture f{knapsack::Challenge::generate_instance(seed, {kItems, 25}), {}};
  std::vector<uint64_t> order(kItems);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    const uint32_t wa = f.challenge.weights[a];
    const uint32_t wb = f.challenge.weights[b];
    return wa != wb ? wa < wb : a < b;
  });
  order.resize(kSelected);
  for (std::size_t i = 0; i < order.size(); ++i)
    std::swap(order[i], order[(i * 7919) % order.size()]);
  f.solution.items.assign(order.begin(), order.end());
  return f;
}

void BM_EvaluateTotalValue(benchmark::State& state) {
  static const Fixture fixture = make_fixture();
  {
    const vumo::Result<uint32_t> check = fixture.challenge.evaluate_total_value(fixture.solution);
    if (!check) {
      state.SkipWithError("the benchmark selection is not valid");
      return;
    }
    state.counters["total_value"] = check.value();
  }
  for (auto _ : state) {
    vumo::Result<uint32_t> total = fixture.challenge.evaluate_total_value(fixture.solution);
    benchmark::DoNotOptimize(total);
  }
  state.counters["pairs"] = static_cast<double>(kSelected * (kSelected - 1) / 2);
}

BENCHMARK(BM_EvaluateTotalValue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
