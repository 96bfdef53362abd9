// lightest_first: takes items from the lightest up (ties to the lower index)
// while they fit, saving the selection after each item it adds, and stops
// early when the fuel left falls to the reserve.
#include <algorithm>
#include <optional>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/fuel.h"
#include "vumo/help_text.h"
#include "vumo/host_callback.h"
#include "vumo/hyperparameter_reader.h"

namespace example::knapsack::lightest_first {

using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Solution;

// Sorts item indices rather than the items, then makes one greedy pass that keeps a running weight
// and hands the callback the whole selection so far after each addition. Parameters and item
// lengths are checked first, so a bad input returns its error before anything is saved. If the
// first item does not fit, the function succeeds without saving.
vumo::Status solve_challenge(const Challenge& challenge, vumo::HostCallback callback,
                             const std::optional<vumo::HyperparameterMap>& hyperparameters) {
  vumo::HyperparameterReader reader(hyperparameters);
  // The upper bound is the largest int64_t, so the cast in the fuel test below cannot turn the
  // reserve negative.
  auto fuel_reserve = reader.get_u64("fuel_reserve", 0, 0, UINT64_MAX >> 1);
  if (!fuel_reserve) return std::move(fuel_reserve).error();
  if (vumo::Status done = reader.finish(); !done) return done;
  if (vumo::Status lengths = vumo_challenges::knapsack::check_item_lengths(challenge); !lengths) {
    return lengths;
  }

  vumo::Vector<uint64_t> order(challenge.weights.size());
  for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    if (challenge.weights[a] != challenge.weights[b])
      return challenge.weights[a] < challenge.weights[b];
    return a < b;
  });

  Solution solution;
  uint64_t weight = 0;
  for (uint64_t item : order) {
    if (vumo::fuel_remaining() <= static_cast<int64_t>(fuel_reserve.value())) break;
    // Every later item is at least as heavy, so the first misfit ends the pass. Weights {5, 2, 2}
    // with a maximum of 6 give order 1, 2, 0: totals 2 and 4 are saved, then 9 stops it.
    if (weight + challenge.weights[item] > challenge.max_weight) break;
    weight += challenge.weights[item];
    solution.items.push_back(item);
    callback.save_solution(solution);
  }
  return vumo::ok_status();
}

void help() {
  vumo::write_help_text(
      "lightest_first: takes the lightest items while they fit, saving each step.\n"
      "  fuel_reserve  integer, default 0: stop when no more fuel than this is left\n");
}

}  // namespace example::knapsack::lightest_first
