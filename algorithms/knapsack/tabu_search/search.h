// The iterated tabu search for the quadratic knapsack, as a plain function
// over a Challenge: no hyperparameter text, no host. solve_challenge
// (tabu_search.h) reads the settings and hands each improvement to the host;
// tests and benchmarks call search() directly.
//
// The search keeps, for every item i, its contribution
//   C_i = value_i + sum of pair(i, j) over the selected items j != i
// in 64-bit integers. Flipping one item updates every C_j in one pass over
// its row of pair values, and the gain of every move is then a constant-time
// expression: add j gains C_j, drop i gains -C_i, swapping i out and j in
// gains C_j - C_i - pair(i, j), and so on.
#pragma once

#include <cstdint>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/error.h"

namespace vumo_algorithms::knapsack::tabu_search {

using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Solution;

// The knobs of one search. Defaults are the documented defaults of the
// hyperparameters of the same names (see help()).
struct SearchSettings {
  // Tabu moves to make at most (construction and round changes are not
  // counted). The search also ends earlier when the fuel budget would not
  // cover the next step.
  uint64_t max_iterations = 100000;
  // Mixed with the challenge seed into the one random source of the search.
  uint64_t seed = 0;
  // An item that changed sides stays where it is for a random number of
  // moves drawn from [tenure_min, tenure_max].
  uint64_t tenure_min = 1;
  uint64_t tenure_max = 5;
  // Length of each candidate list of the swap neighbourhood: the selected
  // items of lowest C_i and of lowest C_i / w_i, the unselected items of
  // highest C_j and of highest C_j / w_j.
  uint64_t candidates = 16;
  // How many of the front-runners of those lists take part in the
  // two-out-one-in and one-out-two-in moves.
  uint64_t compound_candidates = 8;
  // A round ends after this percentage of the number of items (at least
  // kMinimumStall) moves without improving the round's best value.
  uint64_t stall_percent = 50;
  // A new round starts from the best selection found, with this percentage
  // of its items (at least two) dropped at random and barred from returning;
  // as rounds pass without a new best, up to a third of the items more, a
  // random number of them each time.
  uint64_t perturbation_percent = 5;
  // Every this many rounds the next round starts from a randomised greedy
  // selection instead (0: never).
  uint64_t restart_rounds = 10;
  // The search stops while the fuel budget still holds this much beyond two
  // steps of the largest cost seen (or estimated), to cover what runs after
  // it stops.
  int64_t fuel_reserve = 100000;
};

inline constexpr uint64_t kMinimumStall = 20;
inline constexpr uint64_t kMaxCandidates = 64;
inline constexpr uint64_t kMaxTenure = 1000000;
inline constexpr uint64_t kMaxStallPercent = 100000;

// Where the search reports each new best selection: `save(context, best)`
// with the items in ascending order. The call must not keep `best`.
struct ImprovementSink {
  void* context = nullptr;
  void (*save)(void* context, const Solution& best) = nullptr;
};

struct SearchOutcome {
  Solution best;                // items in ascending order
  int64_t best_value = 0;       // its total value, computed in 64 bits
  uint64_t iterations = 0;      // tabu moves made
  uint64_t best_iteration = 0;  // the move after which the best was first reached (0: construction)
  uint64_t rounds = 0;          // rounds begun after the first
  uint64_t saves = 0;           // calls of the sink
  bool stopped_by_budget = false;
};

// Runs the search. The empty selection is reported first, then every
// selection that beats the last reported one, as soon as the search moves
// away from it (and before it stops). Deterministic: the same challenge and
// settings give the same outcome. An error for a challenge whose sequence
// lengths disagree, or for settings out of range (each names the
// hyperparameter of the same name): tenure_min above tenure_max, candidates
// outside 1..kMaxCandidates, compound_candidates above candidates,
// perturbation_percent above 100, fuel_reserve negative.
vumo::Result<SearchOutcome> search(const Challenge& challenge, const SearchSettings& settings,
                                   ImprovementSink sink = {});

}  // namespace vumo_algorithms::knapsack::tabu_search
