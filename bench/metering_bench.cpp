// What metering costs: the same workloads built with and without the metering
// pass, both plug-ins loaded in one process and timed alternately (which goes
// first swaps every round), so that both see the same machine. Prints one line
// per workload: the median times, their ratio, and the commits the metered
// build makes per unit of work (counted in a separate, untimed run).
//
// Rows whose two sides are not metered and unmetered say what they compare:
// a `{}` call's extra time against the locked operations it must make,
// thread scaling of `{}` calls (8 threads against 1, for each build), and
// plain instance generation against the bare loop of the same draws; and the
// real solver, when the build has it: one call metered against unmetered, and
// 8 instances on 8 threads against one on 1 for each build.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bare_draw_loop.h"
#include "commit_counter.h"
#include "metering/tests/workloads/workload_command.h"
#include "plugin_dir.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Solution;
using vumo_metering_workloads::Command;
using vumo_metering_workloads::Workload;
using Clock = std::chrono::steady_clock;

struct Row {
  std::string name;
  std::string first_label;  // what the two timed sides are
  std::string second_label;
  double first;
  double second;
  std::string commits;  // commits per unit of work, or empty
};

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

template <class Call>
double time_ms(Call&& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Medians of alternating rounds, after one warm-up call of each side.
std::pair<double, double> compare(int rounds, const std::function<void()>& first,
                                  const std::function<void()>& second) {
  first();
  second();
  std::vector<double> a;
  std::vector<double> b;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      a.push_back(time_ms(first));
      b.push_back(time_ms(second));
    } else {
      b.push_back(time_ms(second));
      a.push_back(time_ms(first));
    }
  }
  return {median(a), median(b)};
}

std::string per_unit(const std::optional<uint64_t>& commits, double units, const char* unit) {
  if (!commits) return "";
  char text[64];
  std::snprintf(text, sizeof(text), "%.2f per %s", static_cast<double>(*commits) / units, unit);
  return text;
}

// The 2000 lightest items of `challenge`: a selection within its weight
// limit, so evaluation runs to the end of the pair sum.
Solution lightest_items(const Challenge& challenge, size_t count) {
  std::vector<uint64_t> order(challenge.num_items);
  for (uint64_t i = 0; i < challenge.num_items; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    return std::pair(challenge.weights[a], a) < std::pair(challenge.weights[b], b);
  });
  Solution solution;
  for (size_t i = 0; i < count; ++i) solution.items.push_back(order[i]);
  return solution;
}

// A hyperparameter text of many members with nested values: a branchy
// workload for entry_point's own parsing.
std::string large_hyperparameters(size_t members) {
  std::string text = "{";
  for (size_t i = 0; i < members; ++i) {
    if (i != 0) text += ",";
    text += "\"key_" + std::to_string(i * 7919 % members) + "\":";
    switch (i % 4) {
      case 0:
        text += std::to_string(i * 12345);
        break;
      case 1:
        text += "[1.5,-2e3,true,null,\"text\\u00e9\"]";
        break;
      case 2:
        text += "{\"inner\":{\"depth\":[" + std::to_string(i) + "]}}";
        break;
      default:
        text += "\"a string value with \\\"escapes\\\" and more\"";
        break;
    }
  }
  return text + "}";
}

class Bench {
 public:
  explicit Bench(const vumo_bench::PluginDir& plugins)
      : plugins_(plugins),
        workloads_(vumo_host::Plugin::load(plugins.path(VUMO_BENCH_METERED_PLUGIN))),
        workloads_plain_(vumo_host::Plugin::load(plugins.path(VUMO_BENCH_UNMETERED_PLUGIN))),
        plugin_(vumo_host::Plugin::load(plugins.path(VUMO_PLUGIN_METERED))),
        plugin_plain_(vumo_host::Plugin::load(plugins.path(VUMO_PLUGIN_UNMETERED))),
        workload_commits_(workloads_),
        plugin_commits_(plugin_) {
    workloads_.set_fuel_remaining(int64_t{1} << 62);
    plugin_.set_fuel_remaining(int64_t{1} << 62);
  }

  void run_all() {
    const Challenge instance = Challenge::generate_instance({}, {3000, 25});
    const Solution selection = lightest_items(instance, 2000);
    workload("tight arithmetic loop (10^8 iterations)", 11,
             {.workload = Workload::TightLoop, .count = 100'000'000},
             {.workload = Workload::TightLoop, .count = 1000}, 1000, "iteration");
    workload("call-heavy: 5 small calls per round (10^7 rounds)", 11,
             {.workload = Workload::CallHeavy, .count = 10'000'000},
             {.workload = Workload::CallHeavy, .count = 10'000}, 10'000, "round");
    workload("calls through pointers: 5 per round (10^7 rounds)", 11,
             {.workload = Workload::IndirectCalls, .count = 10'000'000},
             {.workload = Workload::IndirectCalls, .count = 10'000}, 10'000, "round");
    workload("generation n=3000 density=25", 15,
             {.workload = Workload::Generate, .track = {3000, 25}},
             {.workload = Workload::Generate, .track = {3000, 25}}, 1, "call");
    const Command evaluate{
        .workload = Workload::Evaluate, .challenge = &instance, .solution = &selection};
    workload("evaluation of 2000 selected items", 31, evaluate, evaluate, 1, "call");
    large_text();
    empty_text();
    empty_text_threads();
    generation_against_bare_loop();
#if defined(VUMO_SOLVER_METERED) && defined(VUMO_SOLVER_UNMETERED)
    solver();
#endif
    if (!workload_commits_.available()) {
      std::printf("commits not counted: %s\n", workload_commits_.reason().c_str());
    }
  }

  void print() const {
    std::printf("%-52s %12s %12s %8s  %s\n", "workload", "first", "second", "ratio",
                "metered commits");
    for (const Row& row : rows_) {
      std::printf("%-52s %12.4f %12.4f %7.3fx  %s\n", row.name.c_str(), row.first, row.second,
                  row.first / row.second, row.commits.c_str());
      if (row.first_label != "metered ms" || row.second_label != "unmetered ms") {
        std::printf("%-52s %12s %12s\n", "", row.first_label.c_str(), row.second_label.c_str());
      }
    }
  }

 private:
  static std::function<void()> call_of(const vumo_host::Plugin& plugin, const Command& command) {
    // The plug-in writes its result into the command: it is kept off the
    // machine stack, where the store guard stops every metered write.
    return [&plugin, held = std::make_shared<Command>(command)]() {
      (void)vumo_host::call_entry_point(plugin, vumo::challenge_handle(*held), nullptr, nullptr,
                                        {});
    };
  }

  // A workload of the benchmark plug-in; its commits are counted on
  // `counted` (a smaller run of the same workload), per `units` of it.
  void workload(const std::string& name, int rounds, const Command& timed, const Command& counted,
                double units, const char* unit) {
    const auto [metered, unmetered] =
        compare(rounds, call_of(workloads_, timed), call_of(workloads_plain_, timed));
    const std::optional<uint64_t> commits = workload_commits_.count(call_of(workloads_, counted));
    rows_.push_back(
        {name, "metered ms", "unmetered ms", metered, unmetered, per_unit(commits, units, unit)});
  }

  std::function<void()> call_with_text(const vumo_host::Plugin& plugin,
                                       const vumo_host::HyperparameterText& text, int calls) {
    return [&plugin, &text, calls, this] {
      for (int i = 0; i < calls; ++i) {
        (void)vumo_host::call_entry_point(plugin, challenge(), nullptr, nullptr, text);
      }
    };
  }

  const vumo_challenge* challenge() const { return vumo::challenge_handle(empty_); }

  void large_text() {
    const vumo_host::HyperparameterText text{large_hyperparameters(20000), 0};
    const auto [metered, unmetered] =
        compare(21, call_with_text(plugin_, text, 1), call_with_text(plugin_plain_, text, 1));
    const std::optional<uint64_t> commits = plugin_commits_.count(call_with_text(plugin_, text, 1));
    rows_.push_back(
        {"entry_point, " + std::to_string(text.text->size() / 1024) + " KiB hyperparameter text",
         "metered ms", "unmetered ms", metered, unmetered,
         per_unit(commits, static_cast<double>(text.text->size()), "byte")});
  }

  // Batches of calls: one call is far below the clock's resolution.
  void empty_text() {
    constexpr int kCalls = 20'000;
    const vumo_host::HyperparameterText text{std::string("{}"), 0};
    const auto [metered, unmetered] = compare(21, call_with_text(plugin_, text, kCalls),
                                              call_with_text(plugin_plain_, text, kCalls));
    const std::optional<uint64_t> commits =
        plugin_commits_.count(call_with_text(plugin_, text, 100));
    rows_.push_back({"entry_point, {} (ms per 20000 calls)", "metered ms", "unmetered ms", metered,
                     unmetered, per_unit(commits, 100, "call")});
    empty_text_floor(metered - unmetered, kCalls);
  }

  // What a {} call's metering cannot go below: the locked operations it
  // must make on the shared lines, 6 for its 3 commits (a subtract and an
  // XOR each, on the budget's line) and 4 for its allocation and two
  // releases (add and exchange-and-add, two subtracts, on the memory
  // counters' line), timed on one thread in the same order. The row sets
  // the metered call's extra time against them: near 1, the call is at its
  // floor.
  void empty_text_floor(double extra_ms, int calls) {
    alignas(128) static std::atomic<int64_t> budget_line[2];
    alignas(128) static std::atomic<int64_t> memory_line[2];
    auto locked = [calls] {
      for (int i = 0; i < calls; ++i) {
        memory_line[0].fetch_sub(2, std::memory_order_relaxed);   // the text buffer's release
        memory_line[0].fetch_add(55, std::memory_order_relaxed);  // the error value
        memory_line[1].fetch_add(55, std::memory_order_relaxed);
        for (int commit = 0; commit < 2; ++commit) {  // entry_point, message
          budget_line[0].fetch_sub(100, std::memory_order_relaxed);
          budget_line[1].fetch_xor(i, std::memory_order_relaxed);
        }
        memory_line[0].fetch_sub(55, std::memory_order_relaxed);  // release
        budget_line[0].fetch_sub(100, std::memory_order_relaxed);
        budget_line[1].fetch_xor(i, std::memory_order_relaxed);
      }
    };
    const auto [floor_ms, unused] = compare(21, locked, [] {});
    (void)unused;
    rows_.push_back({"entry_point, {}: metering's extra time vs its floor", "extra ms",
                     "10 locked ms", extra_ms, floor_ms, ""});
  }

  // Wall time of `threads` threads making `calls` calls each.
  double threads_ms(const vumo_host::Plugin& plugin, const vumo_host::HyperparameterText& text,
                    int threads, int calls) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        ready.fetch_add(1);
        while (!go.load()) std::this_thread::yield();
        call_with_text(plugin, text, calls)();
      });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const auto start = Clock::now();
    go.store(true);
    for (std::thread& thread : pool) thread.join();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // Throughput of 8 threads against 1, each thread making the same number of
  // calls: (8 x calls / time on 8) / (calls / time on 1).
  void empty_text_threads() {
    constexpr int kCalls = 20'000;
    const vumo_host::HyperparameterText text{std::string("{}"), 0};
    for (const auto& [label, plugin] :
         {std::pair<const char*, const vumo_host::Plugin*>{"metered", &plugin_},
          std::pair<const char*, const vumo_host::Plugin*>{"unmetered", &plugin_plain_}}) {
      const auto [eight, one] = compare(
          11, [&] { threads_ms(*plugin, text, 8, kCalls); },
          [&] { threads_ms(*plugin, text, 1, kCalls); });
      const double rate_eight = 8.0 * kCalls / eight;
      const double rate_one = kCalls / one;
      rows_.push_back({std::string("entry_point, {} on 8 threads vs 1, ") + label, "calls/ms on 8",
                       "calls/ms on 1", rate_eight, rate_one, ""});
    }
  }

  // Plain builds: generate_instance against the bare loop of the same draws.
  void generation_against_bare_loop() {
    const auto seed = vumo_bench::generation_seed();
    const auto [generate, bare] = compare(
        7,
        [&] {
          Challenge challenge = Challenge::generate_instance(seed, {10000, 25});
          sink_ = sink_ + challenge.max_weight;
        },
        [&] {
          vumo_bench::BareInstance instance = vumo_bench::bare_draw_loop(seed, 10000, 0.25);
          sink_ = sink_ + static_cast<uint64_t>(instance.rows.back().back());
        });
    rows_.push_back({"plain generation n=10000 density=25 vs bare loop", "generate ms",
                     "bare loop ms", generate, bare, ""});
  }

  // The real solver on generated instances n=100 density=25, no
  // hyperparameters: one call metered against unmetered, and for each build
  // 8 calls on 8 threads (instance t on thread t) against one call of
  // instance 0 on 1 thread. Its calls are bounded by their number of moves,
  // so every instance asks about the same work.
  void solver() {
    const vumo_host::Plugin metered = vumo_host::Plugin::load(plugins_.path(VUMO_SOLVER_METERED));
    const vumo_host::Plugin unmetered =
        vumo_host::Plugin::load(plugins_.path(VUMO_SOLVER_UNMETERED));
    metered.set_fuel_remaining(int64_t{1} << 62);
    std::vector<Challenge> instances;
    for (uint8_t t = 0; t < 8; ++t) {
      vumo_challenges::knapsack::Seed seed{};
      seed[0] = static_cast<uint8_t>(t + 1);
      instances.push_back(Challenge::generate_instance(seed, {100, 25}));
    }
    auto solve = [&instances](const vumo_host::Plugin& plugin, std::size_t index) {
      (void)vumo_host::call_entry_point(plugin, vumo::challenge_handle(instances[index]), nullptr,
                                        nullptr, {});
    };
    const auto [with, without] =
        compare(3, [&] { solve(metered, 0); }, [&] { solve(unmetered, 0); });
    rows_.push_back({"tabu_search n=100 density=25, one call", "metered ms", "unmetered ms", with,
                     without, ""});
    for (const auto& [label, plugin] :
         {std::pair<const char*, const vumo_host::Plugin*>{"metered", &metered},
          std::pair<const char*, const vumo_host::Plugin*>{"unmetered", &unmetered}}) {
      const auto [eight, one] = compare(
          3,
          [&] {
            std::vector<std::thread> pool;
            for (std::size_t t = 0; t < 8; ++t) pool.emplace_back([&, t] { solve(*plugin, t); });
            for (std::thread& thread : pool) thread.join();
          },
          [&] { solve(*plugin, 0); });
      rows_.push_back({std::string("tabu_search, 8 instances on 8 threads vs 1, ") + label,
                       "calls/s on 8", "calls/s on 1", 8000.0 / eight, 1000.0 / one, ""});
    }
  }

  const vumo_bench::PluginDir& plugins_;
  vumo_host::Plugin workloads_;
  vumo_host::Plugin workloads_plain_;
  vumo_host::Plugin plugin_;
  vumo_host::Plugin plugin_plain_;
  vumo_bench::CommitCounter workload_commits_;
  vumo_bench::CommitCounter plugin_commits_;
  const Challenge empty_;
  std::vector<Row> rows_;
  volatile uint64_t sink_ = 0;
};

// ---- Exact instruction counts ----
//
// `--instructions` runs each workload below once per side in a child under
// valgrind's callgrind, which counts the instructions executed inside
// vumo_bench_counted_calls (the workload's calls, host side included, after
// one warm-up call outside it), and prints them per unit of work side by
// side. Timing swings by several per cent between identical runs; these
// counts do not, so they tell small changes of the metering apart. valgrind
// does not know rdgsbase/wrgsbase: metered plug-ins need the counting build
// (preset counting).

struct CountedWorkload {
  std::string name;
  bool solver_plugin;  // quad_quick; otherwise the workloads plug-in
  // The workload's calls on `plugin`, `repeat` times.
  std::function<std::function<void()>(const vumo_host::Plugin& plugin, int repeat)> calls;
  int repeat;  // calls counted
  double units_per_call;
  const char* unit;
};

std::function<void()> repeated(const vumo_host::Plugin& plugin, const Command& command,
                               int repeat) {
  // The plug-in writes its result into the command: it is kept off the
  // machine stack, where the store guard stops every metered write.
  return [&plugin, repeat, held = std::make_shared<Command>(command)]() {
    for (int i = 0; i < repeat; ++i) {
      (void)vumo_host::call_entry_point(plugin, vumo::challenge_handle(*held), nullptr, nullptr,
                                        {});
    }
  };
}

std::function<void()> repeated_text(const vumo_host::Plugin& plugin, const std::string& text,
                                    int repeat) {
  return [&plugin, repeat, held = std::make_shared<vumo_host::HyperparameterText>(text, 0),
          empty = std::make_shared<Challenge>()]() {
    for (int i = 0; i < repeat; ++i) {
      (void)vumo_host::call_entry_point(plugin, vumo::challenge_handle(*empty), nullptr, nullptr,
                                        *held);
    }
  };
}

const std::vector<CountedWorkload>& counted_workloads() {
  static const Challenge instance = Challenge::generate_instance({}, {3000, 25});
  static const Solution selection = lightest_items(instance, 2000);
  static const std::string large_text = large_hyperparameters(20000);
  auto command = [](Command command) {
    return [command](const vumo_host::Plugin& plugin, int repeat) {
      return repeated(plugin, command, repeat);
    };
  };
  auto text = [](const std::string* text) {
    return [text](const vumo_host::Plugin& plugin, int repeat) {
      return repeated_text(plugin, *text, repeat);
    };
  };
  static const std::string empty_text = "{}";
  static const std::vector<CountedWorkload> workloads{
      {"tight arithmetic loop (10^5 iterations)", false,
       command({.workload = Workload::TightLoop, .count = 100'000}), 1, 100'000, "iteration"},
      {"call-heavy: 5 small calls per round (10^4 rounds)", false,
       command({.workload = Workload::CallHeavy, .count = 10'000}), 1, 10'000, "round"},
      {"calls through pointers: 5 per round (10^4 rounds)", false,
       command({.workload = Workload::IndirectCalls, .count = 10'000}), 1, 10'000, "round"},
      {"generation n=3000 density=25", false,
       command({.workload = Workload::Generate, .track = {3000, 25}}), 1, 1, "call"},
      {"evaluation of 2000 selected items", false,
       command({.workload = Workload::Evaluate, .challenge = &instance, .solution = &selection}), 1,
       1, "call"},
      {"entry_point, " + std::to_string(large_text.size() / 1024) + " KiB hyperparameter text",
       true, text(&large_text), 1, 1, "call"},
      {"entry_point, {} (1000 calls)", true, text(&empty_text), 1000, 1, "call"},
  };
  return workloads;
}

}  // namespace

// The function whose instructions callgrind counts (--toggle-collect): a
// name of its own, never inlined.
extern "C" __attribute__((noinline)) void vumo_bench_counted_calls(
    const std::function<void()>& calls) {
  calls();
  asm volatile("" ::: "memory");
}

namespace {

int usage(const char* problem);

// In the child under valgrind: workload `index` on one side.
int count_one(const vumo_bench::PluginDir& plugins, std::size_t index, bool metered) {
  if (index >= counted_workloads().size()) return usage("--count-one needs a workload's index");
  const CountedWorkload& workload = counted_workloads()[index];
  const char* path = workload.solver_plugin
                         ? (metered ? VUMO_PLUGIN_METERED : VUMO_PLUGIN_UNMETERED)
                         : (metered ? VUMO_BENCH_METERED_PLUGIN : VUMO_BENCH_UNMETERED_PLUGIN);
  const vumo_host::Plugin plugin = vumo_host::Plugin::load(plugins.path(path));
  if (metered) plugin.set_fuel_remaining(int64_t{1} << 62);
  workload.calls(plugin, 1)();  // warm-up: the thread's first entry, first touches
  vumo_bench_counted_calls(workload.calls(plugin, workload.repeat));
  return 0;
}

// The instructions callgrind counted, from its output file; nullopt when it
// holds no total.
std::optional<uint64_t> callgrind_total(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::optional<uint64_t> total;
  while (std::getline(in, line)) {
    for (const char* key : {"totals: ", "summary: "}) {
      if (line.starts_with(key)) total = std::stoull(line.substr(std::strlen(key)));
    }
  }
  return total;
}

// Runs this program under callgrind for workload `index` on one side; the
// instructions counted, or nullopt with `error` set.
std::optional<uint64_t> count_in_child(const std::vector<std::string>& plugin_dir_args,
                                       const std::filesystem::path& scratch, std::size_t index,
                                       bool metered, std::string& error) {
  const std::string out = (scratch / "callgrind.out").string();
  const std::string log = (scratch / "valgrind.log").string();
  std::vector<std::string> args{"valgrind",
                                "--tool=callgrind",
                                "--toggle-collect=vumo_bench_counted_calls",
                                "--callgrind-out-file=" + out,
                                "--log-file=" + log,
                                std::filesystem::read_symlink("/proc/self/exe").string()};
  args.insert(args.end(), plugin_dir_args.begin(), plugin_dir_args.end());
  args.insert(args.end(),
              {"--count-one", std::to_string(index), metered ? "metered" : "unmetered"});
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::filesystem::remove(out);
  std::fflush(stdout);
  pid_t child = 0;
  if (posix_spawnp(&child, "valgrind", nullptr, nullptr, argv.data(), environ) != 0) {
    error = "cannot start valgrind (is it installed? scripts/install-deps.sh lists it)";
    return std::nullopt;
  }
  int status = 0;
  waitpid(child, &status, 0);
  const std::optional<uint64_t> total = callgrind_total(out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !total) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    error = "the run under valgrind failed (status " + std::to_string(status) + "):\n" + text.str();
    return std::nullopt;
  }
  return total;
}

// Metered and unmetered instructions per unit of each workload whose name
// holds `only`.
int print_instruction_counts(const std::vector<std::string>& plugin_dir_args,
                             const std::string& only) {
  char pattern[] = "/tmp/vumo-instructions-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::fprintf(stderr, "vumo-metering-bench: cannot make a scratch directory in /tmp\n");
    return 1;
  }
  const std::filesystem::path scratch = pattern;
  std::printf("%-52s %14s %14s %8s\n", "workload, instructions", "metered", "unmetered", "ratio");
  int status = 0;
  const auto& workloads = counted_workloads();
  for (std::size_t i = 0; i < workloads.size(); ++i) {
    const CountedWorkload& workload = workloads[i];
    if (workload.name.find(only) == std::string::npos) continue;
    std::string error;
    const auto metered = count_in_child(plugin_dir_args, scratch, i, true, error);
    const auto unmetered =
        metered ? count_in_child(plugin_dir_args, scratch, i, false, error) : std::nullopt;
    if (!metered || !unmetered) {
      std::fprintf(stderr, "vumo-metering-bench: %s: %s\n", workload.name.c_str(), error.c_str());
      status = 1;
      continue;
    }
    const double per = workload.repeat * workload.units_per_call;
    const double a = static_cast<double>(*metered) / per;
    const double b = static_cast<double>(*unmetered) / per;
    std::printf("%-52s %14.1f %14.1f %7.3fx  per %s\n", workload.name.c_str(), a, b, a / b,
                workload.unit);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(scratch);
  return status;
}

int usage(const char* problem) {
  std::fprintf(stderr,
               "vumo-metering-bench: %s (options: --plugin-dir DIR, to load the plug-ins of the "
               "same names from DIR; --instructions [--only TEXT], to count instructions under "
               "valgrind instead of timing, for the workloads whose name holds TEXT)\n",
               problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  vumo_bench::PluginDir plugins;
  std::vector<std::string> plugin_dir_args;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg.starts_with("--plugin-dir")) {
      plugin_dir_args.emplace_back(arg);
      if (arg == "--plugin-dir" && a + 1 < argc) plugin_dir_args.emplace_back(argv[a + 1]);
    }
  }
  if (!plugins.take_from(argc, argv, "vumo-metering-bench")) return 2;
  bool instructions = false;
  std::string only;
  std::optional<std::pair<std::size_t, bool>> one;
  for (int a = 1; a < argc; ++a) {
    const std::string_view arg = argv[a];
    if (arg == "--instructions") {
      instructions = true;
    } else if (arg == "--only") {
      if (a + 1 >= argc) return usage("--only needs a text");
      only = argv[++a];
    } else if (arg == "--count-one" && a + 2 < argc) {  // the child under valgrind
      one = std::pair(static_cast<std::size_t>(std::stoul(argv[a + 1])),
                      std::string_view(argv[a + 2]) == "metered");
      a += 2;
    } else {
      return usage(("unknown argument '" + std::string(arg) + "'").c_str());
    }
  }
  if (!only.empty() && !instructions) return usage("--only goes with --instructions");
  try {
    if (one) return count_one(plugins, one->first, one->second);
    plugins.print_source();
    if (instructions) return print_instruction_counts(plugin_dir_args, only);
    Bench bench(plugins);
    bench.run_all();
    bench.print();
  } catch (const vumo_host::PluginLoadError& error) {
    std::fprintf(stderr, "vumo-metering-bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
