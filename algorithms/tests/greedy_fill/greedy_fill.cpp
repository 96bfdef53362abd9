/*
 * Ranks the items, then takes them in that order while they fit. select_items does all the work:
 * it reads and checks the hyperparameters, checks the challenge's lengths, sorts item indices and
 * fills the knapsack. solve_challenge runs it and hands the result to the host callback. No state
 * is kept between calls.
 */
#include "algorithms/tests/greedy_fill/greedy_fill.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "vumo/containers.h"
#include "vumo/help_text.h"
#include "vumo/hyperparameter_reader.h"

namespace vumo_algorithms::knapsack::greedy_fill {

using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Solution;

namespace {

constexpr std::string_view kHelpText =
    "greedy_fill: fills the knapsack with the items of highest value per unit of weight\n"
    "(pair values aside), ties to the lower index, each one that still fits.\n"
    "Hyperparameters:\n"
    "  max_items  integer 0..4294967295, default 4294967295: take at most this many items\n"
    "  by_value   true or false, default false: order by value instead of value per weight\n";

}  // namespace

vumo::Result<Solution> select_items(const Challenge& challenge,
                                    const std::optional<vumo::HyperparameterMap>& hyperparameters) {
  vumo::HyperparameterReader reader(hyperparameters);
  auto max_items = reader.get_u64("max_items", UINT32_MAX, 0, UINT32_MAX);
  if (!max_items) return std::move(max_items).error();
  auto by_value = reader.get_bool("by_value", false);
  if (!by_value) return std::move(by_value).error();
  // Must come after both reads: a key that none of them asked for is reported here as unknown. A
  // new hyperparameter has to be read above this line.
  if (vumo::Status done = reader.finish(); !done) return std::move(done).error();
  // The code below indexes values by positions taken from weights, so the lengths must agree
  // first.
  if (vumo::Status lengths = vumo_challenges::knapsack::check_item_lengths(challenge); !lengths) {
    return std::move(lengths).error();
  }

  const auto& weights = challenge.weights;
  const auto& values = challenge.values;
  vumo::Vector<uint64_t> order(weights.size());
  for (uint64_t i = 0; i < order.size(); ++i) order[i] = i;
  // a before b when v_a / w_a > v_b / w_b, compared as v_a * w_b > v_b * w_a
  // (exact in 64 bits), ties to the lower index. Items of weight zero come
  // first, by value. std::sort, not std::stable_sort: the stable sort takes
  // its buffer from operator new, which vumo-check-plugin refuses.
  const bool by_value_only = by_value.value();
  auto ahead = [&](uint64_t a, uint64_t b) {
    const bool a_free = weights[a] == 0;
    const bool b_free = weights[b] == 0;
    if (by_value_only || (a_free && b_free)) return values[a] > values[b];
    if (a_free || b_free) return a_free;
    return uint64_t{values[a]} * weights[b] > uint64_t{values[b]} * weights[a];
  };
  // Falling back to the index leaves no two items equal, so the result is the same although
  // std::sort isn't stable.
  std::sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    if (ahead(a, b)) return true;
    if (ahead(b, a)) return false;
    return a < b;
  });

  Solution solution;
  uint64_t total_weight = 0;
  for (uint64_t item : order) {
    if (solution.items.size() >= max_items.value()) break;
    // Skips the item but goes on, since a lighter one further down may still fit.
    if (total_weight + weights[item] > challenge.max_weight) continue;
    total_weight += weights[item];
    solution.items.push_back(item);
  }
  return solution;
}

vumo::Status solve_challenge(const Challenge& challenge, vumo::HostCallback callback,
                             const std::optional<vumo::HyperparameterMap>& hyperparameters) {
  auto selected = select_items(challenge, hyperparameters);
  // An error returns before the callback is used, so nothing is saved for refused input.
  if (!selected) return std::move(selected).error();
  callback.save_solution(selected.value());
  return vumo::ok_status();
}

void help() { vumo::write_help_text(kHelpText); }

}  // namespace vumo_algorithms::knapsack::greedy_fill
