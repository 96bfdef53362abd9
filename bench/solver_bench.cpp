// vumo-solver-bench: how good and how fast the tabu_search plug-in is, on
// instances from the challenge's own generator.
//
// Sections, each printed as a small table with its goal beside the figures:
//  1. the exact methods checked against each other (branch and bound must
//     equal exhaustive enumeration; the bench fails otherwise);
//  2. proven optima on small n and how many the solver finds with its
//     default hyperparameters, with the mean and largest gap;
//  3. the fuel the solver had used when it first saved an optimal solution;
//  4. the gap to an upper bound on large n;
//  5. quality against fuel: greedy alone, then fixed fuel budgets, each run
//     in a child process (vumo_host::run_isolated) so exhaustion ends only
//     the child;
//  6. metered / unmetered wall time of the same search (same iteration
//     limit, ample fuel, alternating runs, medians);
//  7. the speed-up of independent instances on 1, 2, 4 and 8 threads, all
//     calls in-process on the metered plug-in.
// Instances are generated from seeds derived from (n, density, index), so
// every run measures the same instances. --quick runs a small subset as a
// smoke run (its figures say little; the shape is the same).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/exact/quadratic_knapsack.h"
#include "bench/solver/recorded_run.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo_host/isolated_run.h"
#include "vumo_host/plugin.h"

namespace {

using vumo_bench::solver::RecordedRun;
using vumo_bench::solver::run_recorded;
using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Seed;
using Clock = std::chrono::steady_clock;

// Two to the 62nd, half the positive int64_t range: far more than a search with an iteration limit
// uses, while budget minus remaining still fits the signed type.
constexpr int64_t kAmpleFuel = int64_t{1} << 62;
// An iteration limit no budget reaches.
constexpr uint64_t kUnlimitedIterations = 1'000'000'000'000'000;

// The instance's seed as vumo-knapsack generate --seed takes it.
std::string seed_text(const Challenge& challenge) {
  const vumo::String hex = vumo_challenges::knapsack::write_seed_hex(challenge.seed);
  return std::string(hex.data(), hex.size());
}

// Builds the JSON object the solver takes as hyperparameters: 2000 gives {"max_iterations": 2000}.
// A limit of 0 leaves only the greedy construction, which fuel_table uses for its first row.
std::string iterations_text(uint64_t iterations) {
  return "{\"max_iterations\": " + std::to_string(iterations) + "}";
}

// Sizes and repeat counts of the sections, filled in by full_config or quick_config; the zero
// sizes and counts are not usable settings by themselves. Some fields depend on each other: fuel_n
// has to appear in small_sizes, thread_counts has to start with 1, and small_sizes, fuel_budgets
// and thread_counts have to ascend, because the sections treat the last entry as the largest.
struct Config {
  bool quick = false;
  // Hyperparameters of the quality runs: none (the solver's defaults) in a
  // full run, a short iteration limit in a smoke run.
  std::optional<std::string> quality_hyperparameters;
  std::vector<uint64_t> small_sizes;
  std::vector<uint32_t> densities{25, 50, 100};
  int instances_per_cell = 0;
  double exact_time_limit = 0.0;
  uint64_t large_n = 0;
  int bound_iterations = 0;
  std::vector<int64_t> fuel_budgets;
  uint64_t fuel_n = 0;
  int largest_budget_instances = 0;  // 0: every instance
  uint64_t ratio_n = 0;
  uint64_t ratio_iterations = 0;
  int ratio_runs = 0;
  std::vector<unsigned> thread_counts;
  uint64_t thread_n = 0;
  uint64_t thread_iterations = 0;
  int thread_instances = 0;
  int thread_repetitions = 0;
  int baseline_repeats = 0;
};

// Five sizes, three densities and four instances make 60 cases in the proven-optima section. Sizes
// 10 and 20 are enumerated, which leaves 36 for branch and bound; if each ran to its 120 s limit,
// eight helper threads would need five rounds, or ten minutes.
Config full_config() {
  Config c;
  c.small_sizes = {10, 20, 50, 100, 150};
  c.instances_per_cell = 4;
  c.exact_time_limit = 120.0;
  c.large_n = 1000;
  c.bound_iterations = 200;
  c.fuel_budgets = {1'000'000, 10'000'000, 100'000'000, 1'000'000'000, 10'000'000'000};
  // Must be one of small_sizes, since fuel_table picks its instances from the cases already solved
  // there; another size would leave its first table without rows.
  c.fuel_n = 150;
  c.largest_budget_instances = 1;
  c.ratio_n = 500;
  c.ratio_iterations = 20'000;
  c.ratio_runs = 11;
  c.thread_counts = {1, 2, 4, 8};
  c.thread_n = 300;
  c.thread_iterations = 5'000;
  c.thread_instances = 16;
  c.thread_repetitions = 5;
  c.baseline_repeats = 100;
  return c;
}

Config quick_config() {
  Config c;
  c.quick = true;
  c.quality_hyperparameters = iterations_text(2000);
  c.small_sizes = {12, 40};
  c.instances_per_cell = 1;
  c.exact_time_limit = 20.0;
  c.large_n = 60;
  c.bound_iterations = 30;
  c.fuel_budgets = {1'000'000, 10'000'000};
  c.fuel_n = 40;
  c.largest_budget_instances = 0;
  c.ratio_n = 60;
  c.ratio_iterations = 500;
  c.ratio_runs = 1;
  c.thread_counts = {1, 2};
  c.thread_n = 40;
  c.thread_iterations = 300;
  c.thread_instances = 4;
  c.thread_repetitions = 1;
  c.baseline_repeats = 10;
  return c;
}

// Bench instances: seed bytes "vumo-solver-bench", then n, density and the
// instance index, so each (n, density, index) always names one instance.
Seed bench_seed(uint64_t n, uint32_t density, int index) {
  // The tag fills bytes 0 to 16 without its terminator, n goes into 20 to 23 with the low byte
  // first, density into 24 and the index into 28 to 31; the bytes between stay zero. For n = 1000,
  // bytes 20 and 21 are 0xE8 and 0x03. Density has a single byte, so it must stay below 256. A
  // change of this layout changes the measured instances, and figures from before and after can no
  // longer be compared.
  Seed seed{};
  const char tag[] = "vumo-solver-bench";
  std::memcpy(seed.data(), tag, sizeof(tag) - 1);
  for (int b = 0; b < 4; ++b) seed[20 + b] = static_cast<uint8_t>(n >> (8 * b));
  seed[24] = static_cast<uint8_t>(density);
  for (int b = 0; b < 4; ++b)
    seed[28 + b] = static_cast<uint8_t>(static_cast<uint32_t>(index) >> (8 * b));
  return seed;
}

std::string quality_label(const Config& config) {
  return config.quality_hyperparameters ? "hyperparameters " + *config.quality_hyperparameters
                                        : std::string("its default hyperparameters");
}

// Sorts its own copy, so the caller's order is kept. An even count averages the two middle
// samples: 1, 2, 3, 4 gives 2.5. An empty list gives 0.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const std::size_t k = samples.size();
  return k % 2 ? samples[k / 2] : 0.5 * (samples[k / 2 - 1] + samples[k / 2]);
}

// Nearest-rank percentile of `samples` (p in 0..100).
double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  // With 11 samples and p = 90 the product is 9.9, rounded up to rank 10, which is index 9. The
  // max with 1 keeps p = 0 from reading before the first sample.
  const std::size_t rank =
      static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(samples.size())));
  return samples[std::max<std::size_t>(rank, 1) - 1];
}

// Shortfall of value as a share of reference: 190 against 200 gives 5. A reference of 0 gives 0
// instead of a division by zero, and a value above the reference gives a negative gap.
double gap_percent(double reference, double value) {
  return reference > 0.0 ? 100.0 * (reference - value) / reference : 0.0;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

// Runs `work(k)` for k in [0, count) on up to `threads` threads.
template <class Work>
void parallel_for(int count, unsigned threads, Work work) {
  // The shared counter gives out each index once, and a thread that finishes a short job takes the
  // next, so uneven jobs balance out. The order of completion is not fixed: work must write only
  // to its own slot or to atomics. An exception that leaves work ends the process, as it would
  // escape a std::thread.
  std::atomic<int> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t)
    pool.emplace_back([&] {
      for (int k = next++; k < count; k = next++) work(k);
    });
  for (std::thread& thread : pool) thread.join();
}

// The machine's one-minute load average, printed beside timings: other work
// on the machine slows both sides of a ratio unevenly.
double load_average() {
  FILE* file = std::fopen("/proc/loadavg", "r");
  // -1 stands for unknown, both when the file can't be opened (a system without /proc) and when it
  // doesn't start with a number; print_load tests for a negative value.
  double load = -1.0;
  if (file) {
    if (std::fscanf(file, "%lf", &load) != 1) load = -1.0;
    std::fclose(file);
  }
  return load;
}

// "load average 3.2 on 15 hardware threads", and a warning when the machine
// was busy enough to disturb the timings.
void print_load(const char* when) {
  const double load = load_average();
  const unsigned threads = std::thread::hardware_concurrency();
  if (load < 0.0) {
    std::printf("load average %s: unknown\n", when);
    return;
  }
  // The threshold is half the hardware threads: on 16 threads a load above 8 brings the warning.
  // hardware_concurrency may return 0 when the count is unknown, and then any load above 0 does.
  std::printf("load average %s: %.1f on %u hardware threads%s\n", when, load, threads,
              load > 0.5 * threads ? " (a busy machine: these timings are disturbed)" : "");
}

unsigned helper_threads() {
  return std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
}

// ---- 1. The exact methods against each other ------------------------------

bool check_exact_methods(const Config& config) {
  // Enumeration grows exponentially with n, so the sizes stop at 24. Four sizes, three densities
  // and four instances give 48 checks in a full run; a quick one makes 12.
  const std::vector<uint64_t> sizes =
      config.quick ? std::vector<uint64_t>{8, 16} : std::vector<uint64_t>{8, 14, 20, 24};
  const int per_cell = config.quick ? 2 : 4;
  int checked = 0, agreed = 0;
  for (const uint64_t n : sizes)
    for (const uint32_t density : config.densities)
      for (int k = 0; k < per_cell; ++k) {
        // Indices from 1000 up give seeds that the other sections, which count from 0, don't use,
        // even where the sizes coincide.
        const Challenge challenge =
            Challenge::generate_instance(bench_seed(n, density, 1000 + k), {n, density});
        const vumo_bench::exact::Instance instance = vumo_bench::exact::from_challenge(challenge);
        const int64_t enumerated = vumo_bench::exact::enumerate(instance).value;
        const vumo_bench::exact::SolveResult solved = vumo_bench::exact::solve(instance);
        ++checked;
        // Three conditions: the search must claim a proof, its value must equal the enumerated
        // one, and its item list, scored afresh, must give that value too. The last catches a
        // right value reported with the wrong items.
        if (solved.proven && solved.best.value == enumerated &&
            vumo_bench::exact::objective(instance, solved.best.items) == enumerated)
          ++agreed;
        else
          std::printf("  disagreement: n=%" PRIu64 " density=%u enumeration %" PRId64
                      ", branch and bound %" PRId64 "\n",
                      n, density, enumerated, solved.best.value);
      }
  std::printf("== Exact methods ==\n");
  std::printf(
      "exact check: branch and bound equals exhaustive enumeration on %d of %d instances (n <= "
      "%" PRIu64 ")\n\n",
      agreed, checked, sizes.back());
  return agreed == checked;
}

// ---- 2, 3. Proven optima --------------------------------------------------

struct SmallCase {
  uint64_t n;
  uint32_t density;
  int index;
  Challenge challenge;
  RecordedRun run;  // the solver, default hyperparameters, ample fuel
  // Filled in by a helper thread after run, whose best items serve as the starting solution of
  // branch and bound. best is the optimum only if proven is true; otherwise it is the best the
  // method had when it stopped.
  vumo_bench::exact::SolveResult exact;
  bool enumerated = false;
};

using SmallCases = std::vector<std::unique_ptr<SmallCase>>;

SmallCases proven_optima(const Config& config, const vumo_host::Plugin& metered) {
  SmallCases cases;
  for (const uint64_t n : config.small_sizes)
    for (const uint32_t density : config.densities)
      for (int k = 0; k < config.instances_per_cell; ++k) {
        auto c = std::make_unique<SmallCase>();
        c->n = n, c->density = density, c->index = k;
        c->challenge = Challenge::generate_instance(bench_seed(n, density, k), {n, density});
        cases.push_back(std::move(c));
      }
  // The solver first, one call at a time (the fuel figures read the shared
  // budget), then the exact methods in parallel from its answers.
  for (auto& c : cases)
    c->run = run_recorded(metered, c->challenge, config.quality_hyperparameters, kAmpleFuel);
  // Each job writes only to the exact field of its own case, so no lock is needed, and the join at
  // the end of parallel_for makes the results visible to the tables below.
  parallel_for(static_cast<int>(cases.size()), helper_threads(), [&](int k) {
    SmallCase& c = *cases[k];
    const vumo_bench::exact::Instance instance = vumo_bench::exact::from_challenge(c.challenge);
    // At most 2 to the 25th subsets, about 33.5 million, so trying them all is affordable and is
    // itself the proof. The time is measured here to fill the same field that solve returns.
    if (instance.n <= 25) {
      const auto start = Clock::now();
      c.exact.best = vumo_bench::exact::enumerate(instance);
      c.exact.proven = true;
      c.exact.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      c.enumerated = true;
      return;
    }
    vumo_bench::exact::SolveOptions options;
    options.time_limit_seconds = config.exact_time_limit;
    // The solver's best solution gives branch and bound a lower limit from the start, so more
    // branches can be cut. A strong start shortens the proof but doesn't change the optimum; a run
    // without a valid save leaves the list empty.
    for (const uint64_t item : c.run.best_items)
      options.initial_items.push_back(static_cast<int>(item));
    c.exact = vumo_bench::exact::solve(instance, options);
  });

  std::printf("== Proven optima: tabu_search with %s, ample fuel ==\n",
              quality_label(config).c_str());
  std::printf(
      "exact method: enumeration for n <= 25, else branch and bound (time limit %.0f s per "
      "instance)\n",
      config.exact_time_limit);
  std::printf("%6s %8s %10s %7s %13s %8s %12s %11s\n", "n", "density", "instances", "proven",
              "exact s (max)", "found", "mean gap %", "max gap %");
  int proven_total = 0, found_total = 0, goal_cases = 0, goal_found = 0, goal_unproven = 0,
      solver_errors = 0;
  std::vector<double> fuel_to_optimum;
  int not_reached = 0;
  // Per density: the largest n up to which every instance was proven.
  std::vector<uint64_t> largest_proven(config.densities.size(), 0);
  // Once one size has an unproven instance, its density stays false, so largest_proven stops there
  // even if a larger size is fully proven. With 50 proven, 100 not and 150 proven it stays at 50,
  // and it stays 0 if the smallest size fails. This needs small_sizes in ascending order.
  std::vector<bool> proven_so_far(config.densities.size(), true);
  for (const uint64_t n : config.small_sizes) {
    for (std::size_t d = 0; d < config.densities.size(); ++d) {
      const uint32_t density = config.densities[d];
      int count = 0, proven = 0, found = 0;
      double exact_max = 0.0, gap_sum = 0.0, gap_max = 0.0;
      for (const auto& c : cases) {
        if (c->n != n || c->density != density) continue;
        ++count;
        if (!c->run.ok) ++solver_errors;
        exact_max = std::max(exact_max, c->exact.seconds);
        // Without a proof there is no optimum to compare with, so the case counts towards neither
        // the found optima nor the gaps; the mean below divides by proven, not by count.
        if (!c->exact.proven) {
          if (n <= 150) ++goal_unproven;
          continue;
        }
        ++proven;
        const double optimum = static_cast<double>(c->exact.best.value);
        const double value = static_cast<double>(c->run.best_value.value_or(0));
        const double gap = gap_percent(optimum, value);
        gap_sum += gap;
        gap_max = std::max(gap_max, gap);
        const bool hit = value >= optimum;
        found += hit;
        if (n <= 150) ++goal_cases, goal_found += hit;
        // Takes the first save in time order that reaches the optimum. An instance that never got
        // there has no fuel figure and is counted apart, so the median and percentiles describe
        // only the successful ones.
        if (const auto fuel = c->run.fuel_to_reach(static_cast<uint32_t>(c->exact.best.value)))
          fuel_to_optimum.push_back(static_cast<double>(*fuel));
        else
          ++not_reached;
      }
      proven_total += proven;
      found_total += found;
      if (proven < count) proven_so_far[d] = false;
      if (proven_so_far[d]) largest_proven[d] = n;
      std::printf("%6" PRIu64 " %8u %10d %7d %13.2f %8d %12.4f %11.4f\n", n, density, count, proven,
                  exact_max, found, proven ? gap_sum / proven : 0.0, gap_max);
    }
  }
  std::printf("optima found: %d of %d proven (%.1f %%)\n", found_total, proven_total,
              proven_total ? 100.0 * found_total / proven_total : 0.0);
  for (const auto& c : cases) {
    const double value = static_cast<double>(c->run.best_value.value_or(0));
    if (!c->exact.proven || value >= static_cast<double>(c->exact.best.value)) continue;
    std::printf("  missed: n = %" PRIu64 ", density %u, instance %d: solver %.0f, optimum %" PRId64
                " (gap %.4f %%), seed %s\n",
                c->n, c->density, c->index, value, c->exact.best.value,
                gap_percent(static_cast<double>(c->exact.best.value), value),
                seed_text(c->challenge).c_str());
  }
  if (solver_errors) std::printf("solver calls that returned an error: %d\n", solver_errors);
  if (std::find(proven_so_far.begin(), proven_so_far.end(), false) != proven_so_far.end()) {
    std::printf("not every instance proven; every instance proven up to n =");
    for (std::size_t d = 0; d < config.densities.size(); ++d)
      std::printf("%s %" PRIu64 " (density %u)", d ? "," : "", largest_proven[d],
                  config.densities[d]);
    std::printf("\n");
    for (const auto& c : cases) {
      if (c->exact.proven) continue;
      // The gap printed here is taken against the upper bound, which is no lower than the unknown
      // optimum, so the true gap is at most this: value 950 under a bound of 1000 prints 5 %.
      const double value = static_cast<double>(c->run.best_value.value_or(0));
      std::printf("  unproven: n = %" PRIu64
                  ", density %u, instance %d: solver %.0f, exact method's best %" PRId64
                  ", upper bound %.1f (solver within %.3f %% of optimal), %" PRIu64
                  " nodes in %.0f s, seed %s\n",
                  c->n, c->density, c->index, value, c->exact.best.value, c->exact.upper_bound,
                  gap_percent(c->exact.upper_bound, value), c->exact.nodes, c->exact.seconds,
                  seed_text(c->challenge).c_str());
    }
  }
  // With an iteration limit set, the goal gets no verdict. Otherwise the verdict also asks for at
  // least one proven case, since 0 of 0 would count as met; unproven cases are named in the text
  // but don't make the goal fail.
  if (config.quality_hyperparameters)
    std::printf(
        "goal: every optimum found on n <= 150 within the default budget: not measured (--quick "
        "limits the "
        "iterations); here %d of %d found\n\n",
        goal_found, goal_cases);
  else
    std::printf(
        "goal: every optimum found on n <= 150 within the default budget: %d of %d found%s -> "
        "%s\n\n",
        goal_found, goal_cases,
        goal_unproven ? (" (" + std::to_string(goal_unproven) + " unproven not counted)").c_str()
                      : "",
        verdict(goal_cases > 0 && goal_found == goal_cases));

  std::printf("== Fuel to reach the optimum ==\n");
  std::printf(
      "fuel used when the first optimal solution was saved (metered plug-in, instances above)\n");
  std::printf("instances reaching it: %zu, not reaching it: %d\n", fuel_to_optimum.size(),
              not_reached);
  if (fuel_to_optimum.empty())
    std::printf("fuel to optimum: no instance reached its optimum\n");
  else
    std::printf("fuel to optimum: median %.3g, 90th percentile %.3g, max %.3g\n",
                median(fuel_to_optimum), percentile(fuel_to_optimum, 90.0),
                percentile(fuel_to_optimum, 100.0));
  std::printf("\n");
  return cases;
}

// ---- 4. Large n against an upper bound ------------------------------------

struct LargeCase {
  uint32_t density;
  Challenge challenge;
  double upper_bound;
};

std::vector<LargeCase> large_gap(const Config& config, const vumo_host::Plugin& metered) {
  std::vector<LargeCase> cases;
  std::printf("== Gap to an upper bound, n = %" PRIu64 " ==\n", config.large_n);
  std::printf("solver: %s, ample fuel\n", quality_label(config).c_str());
  std::printf(
      "bound: the upper plane after %d subgradient steps, fixing by bounds against the solver's "
      "value\n",
      config.bound_iterations);
  std::printf("%8s %12s %14s %10s %12s %10s\n", "density", "value", "upper bound", "gap %",
              "solver s", "bound s");
  for (const uint32_t density : config.densities) {
    const Challenge challenge = Challenge::generate_instance(bench_seed(config.large_n, density, 0),
                                                             {config.large_n, density});
    // The last argument turns off the fuel reading in each save, because this run's wall time is
    // printed. The solver has to run before the bound: its items go into options, and the better
    // they are, the more the fixing step can settle.
    const RecordedRun run =
        run_recorded(metered, challenge, config.quality_hyperparameters, kAmpleFuel, false);
    const vumo_bench::exact::Instance instance = vumo_bench::exact::from_challenge(challenge);
    vumo_bench::exact::SolveOptions options;
    options.root_subgradient_iterations = config.bound_iterations;
    for (const uint64_t item : run.best_items)
      options.initial_items.push_back(static_cast<int>(item));
    const vumo_bench::exact::SolveResult bound =
        vumo_bench::exact::bound_at_root(instance, options);
    const double value = static_cast<double>(run.best_value.value_or(0));
    std::printf("%8u %12.0f %14.1f %10.4f %12.2f %10.2f%s\n", density, value, bound.upper_bound,
                gap_percent(bound.upper_bound, value), run.wall_seconds, bound.seconds,
                run.ok ? "" : "  (solver returned an error)");
    cases.push_back({density, challenge, bound.upper_bound});
  }
  std::printf(
      "the gap holds the bound's own slack too: it is an upper limit of how far the solver is from "
      "optimal\n\n");
  return cases;
}

// ---- 5. Quality against fuel ---------------------------------------------

// One isolated call: its outcome, fuel used and the host's best score.
struct FuelRun {
  std::string outcome;
  std::optional<int64_t> fuel_used;
  double value = 0.0;
  double wall_seconds = 0.0;
};

FuelRun run_with_budget(const Challenge& challenge, const std::string& hyperparameters,
                        int64_t fuel) {
  // The plug-in is named by its path, not passed as the Plugin that main has loaded. Fuel and
  // value are taken from the report whatever the outcome, so a run that ended early still counts
  // with the best solution reported. A run without counters leaves fuel_used empty, and one
  // without a valid solution has value 0.
  vumo_host::IsolatedRunOptions options;
  options.plugin_path = VUMO_SOLVER_METERED;
  options.fuel = fuel;
  options.hyperparameters = vumo_host::HyperparameterText{hyperparameters, 0};
  options.timeout_seconds = 900.0;
  const vumo_host::IsolatedRunReport report = vumo_host::run_isolated(challenge, options);
  FuelRun run;
  run.outcome = vumo_host::outcome_name(report.outcome);
  if (report.counters) run.fuel_used = fuel - report.counters->fuel_remaining;
  if (report.solutions.best) run.value = report.solutions.best->total_value;
  run.wall_seconds = report.wall_seconds;
  return run;
}

// "ok:3" or "ok:2,fuel_exhausted:1": how the runs of one row ended.
std::string outcome_counts(const std::vector<FuelRun>& runs) {
  std::vector<std::pair<std::string, int>> counts;
  for (const FuelRun& run : runs) {
    auto found = std::find_if(counts.begin(), counts.end(),
                              [&](const auto& c) { return c.first == run.outcome; });
    if (found == counts.end())
      counts.push_back({run.outcome, 1});
    else
      ++found->second;
  }
  std::string text;
  for (const auto& [name, count] : counts)
    text += (text.empty() ? "" : ",") + name + ":" + std::to_string(count);
  return text;
}

std::string budget_label(std::optional<int64_t> budget) {
  if (!budget) return "greedy";
  char label[32];
  // One digit is kept: 10'000'000 prints as 1e+07, but 1'500'000 as 2e+06, so budgets with the
  // same rounded digit and exponent would get the same label.
  std::snprintf(label, sizeof label, "%.0e", static_cast<double>(*budget));
  return label;
}

void fuel_table(const Config& config, const SmallCases& small,
                const std::vector<LargeCase>& large) {
  // Construction alone, then the budget as the only limit.
  const std::string greedy_text = iterations_text(0);
  const std::string budget_text = iterations_text(kUnlimitedIterations);
  // The empty entry stands for greedy and comes first; it runs with ample fuel and max_iterations
  // 0, while the others pass their budget as fuel and lift the iteration limit.
  std::vector<std::optional<int64_t>> rows{std::nullopt};
  for (const int64_t budget : config.fuel_budgets) rows.push_back(budget);

  // Only index 0 is taken, which gives at most one case per density, in the order of
  // config.densities. Unproven cases are left out because the table needs a true optimum. The
  // pointers stay valid because the caller keeps small alive.
  std::vector<const SmallCase*> proven;
  for (const auto& c : small)
    if (c->n == config.fuel_n && c->index == 0 && c->exact.proven) proven.push_back(c.get());
  std::printf("== Quality against fuel ==\n");
  std::printf(
      "metered plug-in, each run in a child process; greedy = {\"max_iterations\": 0} with ample "
      "fuel,\n"
      "budget rows = {\"max_iterations\": %" PRIu64
      "} so the budget alone stops the search (default fuel_reserve)\n",
      kUnlimitedIterations);
  std::printf("n = %" PRIu64 ", %zu instances (one per density), gap to the proven optimum",
              config.fuel_n, proven.size());
  if (config.largest_budget_instances > 0)
    std::printf("; the %.0e row on %d instance(s) only (density %u), to bound the run time",
                static_cast<double>(config.fuel_budgets.back()), config.largest_budget_instances,
                proven.empty() ? 0u : proven.front()->density);
  std::printf("\n%8s %-28s %16s %12s %11s %8s %9s\n", "budget", "outcomes", "mean fuel used",
              "mean gap %", "max gap %", "optima", "wall s");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool largest = rows[r] && r + 1 == rows.size();
    std::vector<FuelRun> runs;
    double gap_sum = 0.0, gap_max = 0.0, fuel_sum = 0.0, wall = 0.0;
    int optima = 0, fuel_known = 0;
    for (const SmallCase* c : proven) {
      // runs holds the finished ones, so a limit of 1 stops before the second case. With all three
      // densities proven, the full setup makes 16 child runs here: three each for greedy and the
      // first four budgets, and one for the last. That row's mean therefore covers fewer instances
      // than the others.
      if (largest && config.largest_budget_instances > 0 &&
          static_cast<int>(runs.size()) >= config.largest_budget_instances)
        break;
      FuelRun run = rows[r] ? run_with_budget(c->challenge, budget_text, *rows[r])
                            : run_with_budget(c->challenge, greedy_text, kAmpleFuel);
      const double optimum = static_cast<double>(c->exact.best.value);
      const double gap = gap_percent(optimum, run.value);
      gap_sum += gap, gap_max = std::max(gap_max, gap), optima += run.value >= optimum;
      if (run.fuel_used) fuel_sum += static_cast<double>(*run.fuel_used), ++fuel_known;
      wall += run.wall_seconds;
      runs.push_back(std::move(run));
    }
    // With no proven case every row is skipped here, before the means divide by the number of
    // runs.
    if (runs.empty()) continue;
    std::printf("%8s %-28s %16.4g %12.4f %11.4f %5d/%-2zu %9.2f\n", budget_label(rows[r]).c_str(),
                outcome_counts(runs).c_str(), fuel_known ? fuel_sum / fuel_known : 0.0,
                gap_sum / runs.size(), gap_max, optima, runs.size(), wall);
  }

  // Second table: one large instance whose optimum isn't known, measured against the upper bound
  // from large_gap. Without a density of 50 in the configuration it is left out. The limit on the
  // largest budget doesn't apply here, so each budget is run.
  const auto large_case =
      std::find_if(large.begin(), large.end(), [](const LargeCase& c) { return c.density == 50; });
  if (large_case != large.end()) {
    std::printf("\nn = %" PRIu64 ", density 50, one instance, gap to the upper bound %.1f\n",
                config.large_n, large_case->upper_bound);
    std::printf("%8s %-28s %16s %12s %11s %9s\n", "budget", "outcome", "fuel used", "value",
                "gap %", "wall s");
    for (const auto& row : rows) {
      const FuelRun run = row ? run_with_budget(large_case->challenge, budget_text, *row)
                              : run_with_budget(large_case->challenge, greedy_text, kAmpleFuel);
      std::printf("%8s %-28s %16.4g %12.0f %11.4f %9.2f\n", budget_label(row).c_str(),
                  run.outcome.c_str(), run.fuel_used ? static_cast<double>(*run.fuel_used) : 0.0,
                  run.value, gap_percent(large_case->upper_bound, run.value), run.wall_seconds);
    }
  }
  std::printf("\n");
}

// ---- 6. Metered against unmetered ----------------------------------------

void metering_ratio(const Config& config, const vumo_host::Plugin& metered,
                    const vumo_host::Plugin& unmetered) {
  const uint32_t density = 50;
  const Challenge challenge = Challenge::generate_instance(bench_seed(config.ratio_n, density, 0),
                                                           {config.ratio_n, density});
  const std::string text = iterations_text(config.ratio_iterations);
  std::printf("== Metered against unmetered ==\n");
  std::printf("n = %" PRIu64 ", density %u, max_iterations %" PRIu64
              ", ample fuel, %d alternating runs each\n",
              config.ratio_n, density, config.ratio_iterations, config.ratio_runs);
  print_load("before");
  std::vector<double> with, without;
  bool same = true;
  std::optional<uint32_t> value;
  for (int r = 0; r < config.ratio_runs; ++r) {
    // The two plug-ins take turns, so a slow change in the machine's speed or load falls on both
    // alike; running all of one before all of the other would put that change into the ratio. Fuel
    // recording is off to keep the counter reads out of the times.
    const RecordedRun a = run_recorded(metered, challenge, text, kAmpleFuel, false);
    const RecordedRun b = run_recorded(unmetered, challenge, text, kAmpleFuel, false);
    with.push_back(a.wall_seconds);
    without.push_back(b.wall_seconds);
    // The times are comparable only if both did the same search, so each pair must return without
    // error and agree in value and items, including their order. One differing pair turns the
    // answer to NO for good.
    same = same && a.ok && b.ok && a.best_value == b.best_value && a.best_items == b.best_items;
    value = a.best_value;
  }
  print_load("after");
  // Medians keep a few disturbed runs from deciding the figure: 0.54 s against 0.50 s gives 1.08,
  // which meets the goal.
  const double ratio = median(with) / median(without);
  std::printf(
      "median wall s: metered %.4f, unmetered %.4f; same solution from both: %s (value %u)\n",
      median(with), median(without), same ? "yes" : "NO", value.value_or(0));
  std::printf("metered / unmetered: %.3f; goal <= 1.10 -> %s\n\n", ratio, verdict(ratio <= 1.10));
}

// ---- 7. Threads ------------------------------------------------------------

void thread_speedup(const Config& config, const vumo_host::Plugin& metered) {
  const uint32_t density = 50;
  std::vector<Challenge> challenges;
  for (int k = 0; k < config.thread_instances; ++k)
    challenges.push_back(Challenge::generate_instance(bench_seed(config.thread_n, density, k),
                                                      {config.thread_n, density}));
  const std::string text = iterations_text(config.thread_iterations);

  std::printf("== Independent instances on several threads ==\n");
  std::printf("%d instances, n = %" PRIu64 ", density %u, max_iterations %" PRIu64
              ", metered plug-in in-process, ample fuel; %u hardware threads\n",
              config.thread_instances, config.thread_n, density, config.thread_iterations,
              std::thread::hardware_concurrency());
  std::printf("each figure the median of %d repetitions\n", config.thread_repetitions);
  print_load("before");
  std::printf(
      "baseline: the bench's own greedy search (plain host code, no plug-in), %d times per "
      "instance,\n"
      "on the same instances and threads, to tell the machine's scaling from the plug-in's\n",
      config.baseline_repeats);
  std::vector<vumo_bench::exact::Instance> instances;
  for (const Challenge& challenge : challenges)
    instances.push_back(vumo_bench::exact::from_challenge(challenge));
  std::printf("%8s %10s %14s %10s %18s\n", "threads", "wall s", "instances/s", "speed-up",
              "baseline speed-up");
  std::vector<std::optional<uint32_t>> first_values;
  double one_thread = 0.0, baseline_one_thread = 0.0;
  double speedup_at_max = 0.0;
  bool same = true;
  for (const unsigned threads : config.thread_counts) {
    std::vector<double> times, baseline_times;
    for (int repetition = 0; repetition < config.thread_repetitions; ++repetition) {
      std::vector<std::optional<uint32_t>> values(challenges.size());
      auto start = Clock::now();
      parallel_for(static_cast<int>(challenges.size()), threads, [&](int k) {
        // All threads call the same plug-in, whose budget is shared: each call writes the ample
        // figure anew, so fuel_used means nothing here and only best_value is kept. Each thread
        // writes to its own element of values, which was sized before the threads started, so no
        // lock is needed.
        values[k] = run_recorded(metered, challenges[k], text, kAmpleFuel, false).best_value;
      });
      times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      // The first repetition on the first thread count sets the reference; each later one must
      // give the same best value for every instance.
      if (first_values.empty()) first_values = values;
      same = same && values == first_values;

      // Several threads add to it, so it has to be atomic. Adding each value gives the baseline
      // searches a result that is used.
      std::atomic<int64_t> checksum{0};
      start = Clock::now();
      parallel_for(static_cast<int>(instances.size()), threads, [&](int k) {
        for (int r = 0; r < config.baseline_repeats; ++r)
          checksum += vumo_bench::exact::greedy_local_search(instances[k]).value;
      });
      baseline_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    const double seconds = median(times);
    const double baseline = median(baseline_times);
    // The first thread count is the reference for both speed-ups, so it has to be 1. A median of
    // 8.0 s there and 1.25 s on 8 threads gives 6.4x, above the goal of 6. The baseline column is
    // worked out the same way; if it falls short as well, the machine itself scales no better.
    if (threads == config.thread_counts.front())
      one_thread = seconds, baseline_one_thread = baseline;
    const double speedup = one_thread / seconds;
    speedup_at_max = speedup;
    std::printf("%8u %10.3f %14.2f %9.2fx %17.2fx\n", threads, seconds, challenges.size() / seconds,
                speedup, baseline_one_thread / baseline);
  }
  print_load("after");
  std::printf("same solutions on every thread count: %s\n", same ? "yes" : "NO");
  const unsigned most = config.thread_counts.back();
  if (most == 8)
    std::printf("goal: 8 threads >= 6x one thread -> %s\n\n", verdict(speedup_at_max >= 6.0));
  else
    std::printf("goal: 8 threads >= 6x one thread: not measured (--quick runs up to %u)\n\n", most);
}

void usage(FILE* out) {
  std::fprintf(
      out,
      "usage: vumo-solver-bench [--quick]\n"
      "Measures the tabu_search plug-in on generated instances: proven optima found, gaps,\n"
      "quality against fuel, fuel to the optimum, metered / unmetered time and thread speed-up.\n"
      "  --quick  a small subset of every section, as a smoke run\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Line by line, so a long run shows each section as it ends.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  bool quick = false;
  // Options are handled from left to right: --help ends the program at once with status 0, and an
  // unknown option before it ends it with status 2.
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[a], "--help") == 0) {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "vumo-solver-bench: unknown option '%s'\n", argv[a]);
      usage(stderr);
      return 2;
    }
  }
  const Config config = quick ? quick_config() : full_config();
  std::printf("vumo-solver-bench%s: tabu_search on generated instances\n\n",
              quick ? " --quick (smoke run)" : "");

  // Runs first because later sections measure the solver against these methods; a disagreement
  // ends the bench with status 1 before a plug-in is loaded. Missed goals are only printed and
  // leave the status at 0.
  if (!check_exact_methods(config)) {
    std::fprintf(stderr, "vumo-solver-bench: the exact methods disagree\n");
    return 1;
  }
  const vumo_host::Plugin metered = vumo_host::Plugin::load(VUMO_SOLVER_METERED);
  const vumo_host::Plugin unmetered = vumo_host::Plugin::load(VUMO_SOLVER_UNMETERED);
  // The order matters: fuel_table needs the proven optima of the first call and the upper bounds
  // of the second. The sections run one after the other, so the timings of one aren't disturbed by
  // the threads of another.
  const SmallCases small = proven_optima(config, metered);
  const std::vector<LargeCase> large = large_gap(config, metered);
  fuel_table(config, small, large);
  metering_ratio(config, metered, unmetered);
  thread_speedup(config, metered);
  return 0;
}
