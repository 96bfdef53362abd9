// The exact methods against each other and against the challenge's own
// scoring: branch and bound must reach the enumerated optimum on every small
// instance, generated or hand-made with negative pair values.
#include "bench/exact/quadratic_knapsack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

namespace vumo_bench::exact {
namespace {

using vumo_challenges::knapsack::Challenge;
using vumo_challenges::knapsack::Seed;
using vumo_challenges::knapsack::Solution;

// Writes k into the first eight bytes, lowest byte first, and leaves bytes 8 to 30 zero, so
// different k give different seeds. For k = 1050 (0x41a), seed[0] is 0x1a and seed[1] is 0x04.
Seed seed_of(uint64_t k) {
  Seed seed{};
  for (int b = 0; b < 8; ++b) seed[b] = static_cast<uint8_t>(k >> (8 * b));
  seed[31] = 0x5a;
  return seed;
}

// The challenge's scoring of a selection, which must agree with objective().
uint32_t scored(const Challenge& challenge, const std::vector<int>& items) {
  Solution solution;
  for (const int i : items) solution.items.push_back(static_cast<uint64_t>(i));
  // EXPECT_TRUE records a failure but does not return, so the value is read only when there is
  // one. A rejected selection then scores 0.
  vumo::Result<uint32_t> value = challenge.evaluate_total_value(solution);
  EXPECT_TRUE(value.ok());
  return value.ok() ? value.value() : 0;
}

// A hand-made challenge: pair values in [-100, 100] in the upper triangle and
// unrelated numbers below it (scoring reads only the upper triangle).
Challenge hand_made(int n, uint64_t seed) {
  // The draws use the raw engine with %, not a standard distribution, whose results may differ
  // between libraries. The order of the draws is part of the instance: weight and value item by
  // item, then the matrix row by row.
  std::mt19937_64 random(seed);
  Challenge challenge;
  challenge.num_items = static_cast<uint64_t>(n);
  uint32_t total = 0;
  for (int i = 0; i < n; ++i) {
    challenge.weights.push_back(1 + static_cast<uint32_t>(random() % 50));
    challenge.values.push_back(static_cast<uint32_t>(random() % 101));
    total += challenge.weights.back();
  }
  challenge.pair_values.resize(static_cast<std::size_t>(n));
  for (auto& row : challenge.pair_values) row.resize(static_cast<std::size_t>(n), 0);
  // The cast comes before the subtraction: 0 to 200 becomes signed first, since taking 100 from an
  // unsigned 50 would wrap around.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) challenge.pair_values[i][j] = static_cast<int32_t>(random() % 201) - 100;
  // Integer division: a total of 100 gives a capacity of 33. Weights are at least 1, so the items
  // never all fit together; with two items of weight 20 (40 / 3 = 13) not even one does.
  challenge.max_weight = total / 3;
  return challenge;
}

// Checks the enumerated answer against two independent evaluations before using it as the
// reference for the other methods. The instance must stay within kMaxEnumerationItems.
void expect_agreement(const Challenge& challenge, const char* what) {
  SCOPED_TRACE(what);
  const Instance instance = from_challenge(challenge);
  const Answer oracle = enumerate(instance);
  // An empty optional never equals a number, so a selection that is over capacity fails here too.
  EXPECT_EQ(objective(instance, oracle.items), oracle.value);
  EXPECT_EQ(scored(challenge, oracle.items), static_cast<uint32_t>(oracle.value));

  const SolveResult result = solve(instance);
  EXPECT_TRUE(result.proven);
  EXPECT_EQ(result.best.value, oracle.value);
  // Only values are compared, not the item lists, because several selections can reach the same
  // optimum.
  EXPECT_EQ(objective(instance, result.best.items), oracle.value);
  // The bound may not fall below the optimum; the 1e-6 allows for floating-point rounding.
  EXPECT_GE(result.root_bound + 1e-6, static_cast<double>(oracle.value));
  EXPECT_LE(greedy_local_search(instance).value, oracle.value);
}

TEST(QuadraticKnapsackExact, BranchAndBoundMatchesEnumerationOnGeneratedInstances) {
  // At most 20 items means at most 2^20, about a million, selections to enumerate per instance.
  for (const uint64_t n : {0, 1, 2, 5, 9, 13, 17, 20})
    for (const uint32_t density : {0u, 25u, 50u, 100u})
      for (uint64_t k = 0; k < 3; ++k) {
        const Challenge challenge =
            Challenge::generate_instance(seed_of(1000 * n + 10 * density + k), {n, density});
        // The temporary string lives until the end of this full expression, so the pointer stays
        // valid throughout the call.
        expect_agreement(challenge, ("n=" + std::to_string(n) + " density=" +
                                     std::to_string(density) + " seed=" + std::to_string(k))
                                        .c_str());
      }
}

TEST(QuadraticKnapsackExact, BranchAndBoundMatchesEnumerationWithNegativePairValues) {
  // k stays below 77, so each pair of n and k has its own seed, such as 77 * 20 + 3 = 1543.
  for (const int n : {2, 6, 11, 16, 20})
    for (uint64_t k = 0; k < 4; ++k)
      expect_agreement(hand_made(n, 77 * static_cast<uint64_t>(n) + k),
                       ("hand-made n=" + std::to_string(n) + " seed=" + std::to_string(k)).c_str());
}

struct HandCase {
  const char* name;
  std::vector<uint32_t> weights;
  std::vector<uint32_t> values;
  std::vector<std::vector<int32_t>> pair_values;
  uint32_t max_weight;
  int64_t optimum;
};

TEST(QuadraticKnapsackExact, HandCheckedOptima) {
  // In the first case items 0 and 2 weigh 2 + 3 = 5, just the capacity, and give 1 + 0 + 5 = 6;
  // the light pair gives only 2, and all three weigh 7.
  const HandCase cases[] = {
      // Both heavy pairs need item 2; items 0 and 1 are the light pair.
      {"pair beats singles", {2, 2, 3}, {1, 1, 0}, {{0, 0, 5}, {0, 0, 5}, {5, 5, 0}}, 5, 6},
      // Taking both loses 5: the better single item alone.
      {"negative pair", {1, 1}, {3, 4}, {{0, -5}, {9, 0}}, 10, 4},
      // Only the upper triangle counts: -9 below the diagonal is never read.
      {"upper triangle", {1, 1}, {0, 0}, {{0, 7}, {-9, 0}}, 2, 7},
      // Nothing fits: the empty selection.
      {"nothing fits", {5, 6}, {10, 10}, {{0, 1}, {1, 0}}, 4, 0},
      // Everything negative: the empty selection beats any.
      {"all negative", {1, 1, 1}, {0, 0, 0}, {{0, -1, -1}, {0, 0, -1}, {0, 0, 0}}, 3, 0},
  };
  for (const HandCase& c : cases) {
    SCOPED_TRACE(c.name);
    Challenge challenge;
    challenge.num_items = c.weights.size();
    challenge.weights.assign(c.weights.begin(), c.weights.end());
    challenge.values.assign(c.values.begin(), c.values.end());
    for (const auto& row : c.pair_values)
      challenge.pair_values.emplace_back(row.begin(), row.end());
    challenge.max_weight = c.max_weight;
    const Instance instance = from_challenge(challenge);
    // Both methods are held to the hand-computed number, so a mistake they share would still show.
    EXPECT_EQ(enumerate(instance).value, c.optimum);
    EXPECT_EQ(solve(instance).best.value, c.optimum);
  }
}

TEST(QuadraticKnapsackExact, StopsHonestlyAtTheNodeLimit) {
  // 90 items are beyond enumeration, so this test checks only that the result is consistent with
  // itself.
  const Challenge challenge = Challenge::generate_instance(seed_of(42), {90, 100});
  const Instance instance = from_challenge(challenge);
  SolveOptions options;
  options.node_limit = 1;
  // Few subgradient steps leave the root bound less tuned, which helps keep a gap that one node
  // cannot close.
  options.root_subgradient_iterations = 5;
  const SolveResult result = solve(instance, options);
  EXPECT_FALSE(result.proven);
  EXPECT_EQ(objective(instance, result.best.items), result.best.value);
  // Without a proof upper_bound is the root bound, and the strict comparison requires a visible
  // gap above the incumbent.
  EXPECT_GT(result.upper_bound, static_cast<double>(result.best.value));
}

TEST(QuadraticKnapsackExact, InitialSelectionIsUsedOnlyWhenItFits) {
  const Challenge challenge = Challenge::generate_instance(seed_of(7), {12, 50});
  const Instance instance = from_challenge(challenge);
  const int64_t optimum = enumerate(instance).value;
  std::vector<int> everything;
  for (int i = 0; i < instance.n; ++i) everything.push_back(i);  // over capacity
  SolveOptions options;
  options.initial_items = everything;
  // Had the oversized start been accepted as incumbent, the reported value could differ from the
  // optimum.
  EXPECT_EQ(solve(instance, options).best.value, optimum);
}

TEST(QuadraticKnapsackExact, EnumerationRefusesLargeInstances) {
  // One item above the limit is the smallest size that must be refused.
  const Instance instance =
      from_challenge(Challenge::generate_instance(seed_of(1), {kMaxEnumerationItems + 1, 10}));
  EXPECT_THROW(enumerate(instance), std::invalid_argument);
}

}  // namespace
}  // namespace vumo_bench::exact
