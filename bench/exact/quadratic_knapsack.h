// Exact methods for the quadratic knapsack problem, used by the solver
// benchmark to tell how far a heuristic's answer is from the best there is.
//
//   maximise  sum_i v_i x_i + sum_{i<j} q_ij x_i x_j
//   such that sum_i w_i x_i <= C,  x binary.
//
// Two methods:
//  - enumerate(): every selection that fits, depth first with the value kept
//    incrementally; the plain oracle for small n (at most kMaxEnumerationItems).
//  - solve(): branch and bound. The bound is an upper plane: the pair value q_ij
//    is split as a_ij + a_ji = q_ij, each selected item i is credited with
//    v_i plus the best fractional choice of partners j (profit a_ij, weight w_j)
//    in the capacity left beside it, and a fractional knapsack over those
//    credits bounds the whole. The split is tuned by subgradient steps on
//    the bound (a Lagrangian dual), variables whose forced value cannot beat
//    the incumbent are fixed at every node, and the search stops honestly
//    (proven = false) at its node or time limit.
//
// Plain host code for benchmarks and tests; not part of any plug-in.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_bench::exact {

// An instance in dense 64-bit form. q is the symmetric n x n matrix built
// from the upper triangle of the challenge's pair values, as scoring reads
// only the upper triangle (row = smaller index).
struct Instance {
  int n = 0;
  std::vector<int64_t> weights;
  std::vector<int64_t> values;
  std::vector<int64_t> q;  // row-major n x n, zero diagonal
  int64_t capacity = 0;

  int64_t pair(int i, int j) const { return q[static_cast<std::size_t>(i) * n + j]; }
};

Instance from_challenge(const vumo_challenges::knapsack::Challenge& challenge);

// The objective of a selection (indices, any order, no repeats) in 64-bit
// arithmetic, or nullopt when it is over capacity or names a bad index.
// Scoring floors the total at zero and wraps at 32 bits; for every instance
// whose totals fit in 32 bits (all generated ones up to tens of thousands of
// items) and for selections of non-negative value the two agree.
std::optional<int64_t> objective(const Instance& instance, const std::vector<int>& items);

struct Answer {
  int64_t value = 0;       // best objective found (>= 0: the empty selection)
  std::vector<int> items;  // a selection reaching it, ascending
};

constexpr int kMaxEnumerationItems = 30;

// Exhaustive enumeration of every selection that fits. Throws
// std::invalid_argument above kMaxEnumerationItems items.
Answer enumerate(const Instance& instance);

// A quick incumbent of its own: add the fitting item of best gain per weight,
// then improve by single additions, drops and swaps until none helps.
Answer greedy_local_search(const Instance& instance);

struct SolveOptions {
  uint64_t node_limit = 50'000'000;
  double time_limit_seconds = 60.0;
  int root_subgradient_iterations = 400;
  // A selection to start from (e.g. a heuristic's answer); ignored when it
  // does not fit. The own greedy search runs as well and the better is used.
  std::vector<int> initial_items;
};

struct SolveResult {
  Answer best;
  bool proven = false;       // the search finished: best is optimal
  double root_bound = 0.0;   // the upper-plane bound after the root subgradient
  double upper_bound = 0.0;  // best value when proven, else the root bound
  uint64_t nodes = 0;
  int fixed_at_root = 0;  // variables fixed by the root reduction
  double seconds = 0.0;
};

SolveResult solve(const Instance& instance, const SolveOptions& options = {});

// The root alone (incumbent, subgradient, reduction) without branching, for
// instances too large to solve: upper_bound is then the root's bound.
SolveResult bound_at_root(const Instance& instance, const SolveOptions& options = {});

}  // namespace vumo_bench::exact
