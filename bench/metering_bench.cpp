// What metering costs: the same workloads built with and without the metering
// pass, both plug-ins loaded in one process and timed alternately, so that
// both see the same machine. Prints one line per workload with the ratio
// metered / unmetered of the median times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench_command.h"
#include "vumo_host/plugin.h"
#include "vumo_host/run.h"

namespace {

using vumo_bench::Command;
using vumo_bench::Workload;
using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Solution;
using Clock = std::chrono::steady_clock;

struct Timed {
  std::string name;
  double metered_ms;
  double unmetered_ms;
};

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// One call of `plugin`'s entry_point, in milliseconds.
template <class Call>
double time_ms(Call call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Alternates the two plug-ins, swapping which goes first every round.
template <class Call>
Timed compare(const std::string& name, int rounds, Call call_metered, Call call_unmetered) {
  call_metered();
  call_unmetered();
  std::vector<double> metered;
  std::vector<double> unmetered;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      metered.push_back(time_ms(call_metered));
      unmetered.push_back(time_ms(call_unmetered));
    } else {
      unmetered.push_back(time_ms(call_unmetered));
      metered.push_back(time_ms(call_metered));
    }
  }
  return {name, median(metered), median(unmetered)};
}

Timed compare_workload(const std::string& name, int rounds, const vumo_host::Plugin& metered,
                       const vumo_host::Plugin& unmetered, Command command) {
  vumo_host::CountingCallback callback;
  auto call = [&](const vumo_host::Plugin& plugin) {
    return [&plugin, &command, &callback] {
      (void)vumo_host::call_entry_point(plugin, reinterpret_cast<const vumo_challenge*>(&command),
                                        callback, {});
    };
  };
  return compare(name, rounds, call(metered), call(unmetered));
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
      case 0: text += std::to_string(i * 12345); break;
      case 1: text += "[1.5,-2e3,true,null,\"text\\u00e9\"]"; break;
      case 2: text += "{\"inner\":{\"depth\":[" + std::to_string(i) + "]}}"; break;
      default: text += "\"a string value with \\\"escapes\\\" and more\""; break;
    }
  }
  return text + "}";
}

}  // namespace

int main() {
  const vumo_host::Plugin metered = vumo_host::Plugin::load(VUMO_BENCH_METERED_PLUGIN);
  const vumo_host::Plugin unmetered = vumo_host::Plugin::load(VUMO_BENCH_UNMETERED_PLUGIN);
  metered.set_fuel_remaining(int64_t{1} << 62);

  const vumo_challenges::knapsack::Seed seed{};
  const Challenge instance = Challenge::generate_instance(seed, {3000, 25});
  const Solution selection = lightest_items(instance, 2000);

  std::vector<Timed> results;
  results.push_back(compare_workload("tight arithmetic loop (10^8 iterations)", 11, metered,
                                     unmetered, {.workload = Workload::TightLoop, .count = 100'000'000}));
  results.push_back(compare_workload("call-heavy: 4 small calls per round (10^7 rounds)", 11,
                                     metered, unmetered, {.workload = Workload::CallHeavy, .count = 10'000'000}));
  {
    const Command command{.workload = Workload::Generate, .track = {3000, 25}};
    results.push_back(
        compare_workload("generation n=3000 density=25", 15, metered, unmetered, command));
  }
  {
    const Command command{
        .workload = Workload::Evaluate, .challenge = &instance, .solution = &selection};
    results.push_back(
        compare_workload("evaluation of 2000 selected items", 31, metered, unmetered, command));
  }
  {
    const vumo_host::Plugin plugin = vumo_host::Plugin::load(VUMO_PLUGIN_METERED);
    const vumo_host::Plugin plain = vumo_host::Plugin::load(VUMO_PLUGIN_UNMETERED);
    plugin.set_fuel_remaining(int64_t{1} << 62);
    vumo_host::HyperparameterText text{large_hyperparameters(20000), 0};
    const Challenge empty;
    vumo_host::CountingCallback callback;
    auto call = [&](const vumo_host::Plugin& p) {
      return [&p, &text, &empty, &callback] {
        (void)vumo_host::call_entry_point(p, reinterpret_cast<const vumo_challenge*>(&empty),
                                          callback, text);
      };
    };
    results.push_back(compare("entry_point, " + std::to_string(text.text->size() / 1024) +
                                  " KiB hyperparameter text",
                              21, call(plugin), call(plain)));
  }

  std::printf("%-52s %12s %12s %8s\n", "workload", "metered ms", "unmetered ms", "ratio");
  for (const Timed& timed : results) {
    std::printf("%-52s %12.3f %12.3f %7.3fx\n", timed.name.c_str(), timed.metered_ms,
                timed.unmetered_ms, timed.metered_ms / timed.unmetered_ms);
  }
  return 0;
}
