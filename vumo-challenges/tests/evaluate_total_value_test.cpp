/*
 * Checks evaluate_total_value with a table of small selections, with a reference sum over a
 * generated instance, and with challenges whose lengths disagree. The table also fixes which
 * complaint wins when several apply: duplicates come before range errors, and range errors before
 * excess weight. Each table entry expects either a total or an exact error message, and the Cases
 * test runs them all while watching for blocks left allocated.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/leak_check.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_challenges::knapsack {
namespace {

// A challenge with the given weights and values and a zero matrix except for
// the listed cells (row, column, value); cells are set one by one, so a
// fixture may be asymmetric.
Challenge fixture(std::vector<uint32_t> weights, std::vector<uint32_t> values,
                  std::vector<std::array<int64_t, 3>> cells, uint32_t max_weight) {
  Challenge c;
  c.num_items = weights.size();
  c.weights.assign(weights.begin(), weights.end());
  c.values.assign(values.begin(), values.end());
  // The matrix is square with one row per weight, so the cells listed must lie inside that size;
  // the loop below does not check them.
  c.pair_values.assign(weights.size(), vumo::Vector<int32_t>(weights.size(), 0));
  for (const auto& [row, column, value] : cells) {
    c.pair_values[row][column] = static_cast<int32_t>(value);
  }
  c.max_weight = max_weight;
  return c;
}

// Item i weighs i + 1 and is worth 10 * (i + 1). All ten weigh 55, far below 1000, so the weight
// limit never interferes with what a case tests.
Challenge ten_items() {
  return fixture({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100},
                 {{0, 1, 5}, {1, 2, 6}, {0, 2, 7}}, 1000);
}

struct Case {
  const char* name;
  Challenge challenge;
  std::vector<uint64_t> items;
  // The total value, or the error message when non-empty.
  uint32_t total;
  // Empty means that the evaluation must succeed with `total`.
  std::string error;
};

constexpr uint64_t kMaxIndex = std::numeric_limits<uint64_t>::max();

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"empty selection with max weight 0", fixture({5}, {9}, {}, 0), {}, 0, ""});
  all.push_back({"empty selection of nothing", fixture({}, {}, {}, 0), {}, 0, ""});
  all.push_back({"duplicate index", ten_items(), {3, 4, 3}, 0, "Duplicate items selected."});
  // Index 10 is also out of range here, but the duplicate is what gets reported.
  all.push_back(
      {"duplicate out-of-range index", ten_items(), {10, 10}, 0, "Duplicate items selected."});
  all.push_back({"first index out of range", ten_items(), {10}, 0, "Item (10) is out of bounds"});
  all.push_back({"last index in range", ten_items(), {9}, 100, ""});
  all.push_back({"largest index named in full",
                 ten_items(),
                 {1, kMaxIndex},
                 0,
                 "Item (18446744073709551615) is out of bounds"});
  // The first two items already weigh 60 against a limit of 10, yet the bad index is named.
  all.push_back({"out of range before overweight",
                 fixture({30, 30}, {1, 1}, {}, 10),
                 {0, 1, 2},
                 0,
                 "Item (2) is out of bounds"});
  // The limit itself is allowed: 20 + 30 = 50 passes, while 51 in the next case does not.
  all.push_back({"weight equal to the limit", fixture({20, 30}, {1, 2}, {}, 50), {0, 1}, 3, ""});
  all.push_back({"weight one over the limit",
                 fixture({20, 31}, {1, 2}, {}, 50),
                 {1, 0},
                 0,
                 "Total weight (51) exceeded max weight (50)"});
  // 4294967295 + 2 wraps to 1, which does not exceed the limit of 1, so the selection counts and
  // gives 3 + 4 = 7.
  all.push_back(
      {"total weight wraps modulo 2^32", fixture({4294967295u, 2}, {3, 4}, {}, 1), {0, 1}, 7, ""});
  all.push_back({"order 0 1 2", ten_items(), {0, 1, 2}, 10 + 20 + 30 + 5 + 6 + 7, ""});
  // The fixture fills only cells above the diagonal. Looking pairs up in selection order would
  // read [2][0] and [2][1], both 0, and give 65 instead of 78.
  all.push_back({"order 2 0 1", ten_items(), {2, 0, 1}, 10 + 20 + 30 + 5 + 6 + 7, ""});
  // Cell [1][4] counts and [4][1] does not: 2 + 3 + 7 = 12, where adding both would give 9.
  all.push_back({"upper triangle only",
                 fixture({1, 1, 1, 1, 1}, {0, 2, 0, 0, 3}, {{1, 4, 7}, {4, 1, -3}}, 5),
                 {4, 1},
                 2 + 3 + 7,
                 ""});
  all.push_back({"upper triangle only, other order",
                 fixture({1, 1, 1, 1, 1}, {0, 2, 0, 0, 3}, {{1, 4, 7}, {4, 1, -3}}, 5),
                 {1, 4},
                 2 + 3 + 7,
                 ""});
  // Neither the diagonal cell nor the pair with the unselected item 1 may add its 1000.
  all.push_back({"single item reads no matrix entry",
                 fixture({1, 1}, {6, 0}, {{0, 0, 1000}, {0, 1, 1000}}, 5),
                 {0},
                 6,
                 ""});
  all.push_back(
      {"negative total floors at zero", fixture({1, 1}, {0, 0}, {{0, 1, -5}}, 2), {0, 1}, 0, ""});
  // The sum is 2^31, one more than a signed 32-bit integer holds. It yields a total of 0, not an
  // error; the next case sits exactly on the boundary.
  all.push_back({"total past 2^31-1 floors at zero",
                 fixture({1, 1}, {2147483647u, 1}, {}, 2),
                 {0, 1},
                 0,
                 ""});
  all.push_back({"total of 2^31-1 is kept",
                 fixture({1, 1}, {2147483646u, 1}, {}, 2),
                 {0, 1},
                 2147483647u,
                 ""});
  return all;
}

TEST(EvaluateTotalValue, Cases) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Solution solution;
    solution.items.assign(c.items.begin(), c.items.end());
    const vumo_testing::LiveBlocks live;
    {
      const vumo::Result<uint32_t> result = c.challenge.evaluate_total_value(solution);
      if (c.error.empty()) {
        ASSERT_TRUE(result.ok()) << result.error().message();
        EXPECT_EQ(result.value(), c.total);
      } else {
        // The streamed value() is evaluated only when the assertion fails, which is when the
        // result does hold a value.
        ASSERT_FALSE(result.ok()) << "total " << result.value();
        EXPECT_EQ(result.error().message(), c.error);
      }
    }
    // The inner scope has destroyed the result by now, so its value or error message is not
    // counted as held.
    EXPECT_EQ(live.still_held(), "");
  }
}

TEST(EvaluateTotalValue, ManyItemsOfAGeneratedInstance) {
  // Against a plain double loop over the upper triangle.
  const Challenge c = Challenge::generate_instance(Seed{1, 2, 3}, {300, 40});
  Solution solution;
  uint32_t weight = 0;
  // Takes every third item from 299 down to 2. The index is signed so that the step from 2 to -1
  // ends the loop. Stopping before the limit is passed keeps the selection valid.
  for (int64_t i = 299; i >= 0; i -= 3) {
    if (weight + c.weights[i] > c.max_weight) break;
    weight += c.weights[i];
    solution.items.push_back(static_cast<uint64_t>(i));
  }
  // The picks descend, so reversing them is enough to sort them. Ascending order makes every
  // lookup below hit the upper triangle.
  std::vector<uint64_t> sorted(solution.items.rbegin(), solution.items.rend());
  // Wide and signed, because pair values can be negative and the sum should not wrap on the way.
  int64_t expected = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    expected += c.values[sorted[i]];
    for (std::size_t j = i + 1; j < sorted.size(); ++j)
      expected += c.pair_values[sorted[i]][sorted[j]];
  }
  const vumo::Result<uint32_t> result = c.evaluate_total_value(solution);
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result.value(), static_cast<uint32_t>(expected));
  // Guards against a test that proves little: 21 items or more mean at least 210 pairs were
  // summed.
  EXPECT_GT(solution.items.size(), 20u);
}

TEST(EvaluateTotalValue, MalformedChallengesAreRefusedNotReadOutOfBounds) {
  struct Malformed {
    const char* name;
    void (*damage)(Challenge&);
    std::string error;
  };
  const Malformed cases[] = {
      {"fewer values", [](Challenge& c) { c.values.pop_back(); },
       "invalid length: `values` has 2 entries, expected 3 (one per weight) in struct Challenge"},
      {"fewer rows", [](Challenge& c) { c.pair_values.pop_back(); },
       "invalid length: `pair_values` has 2 entries, expected 3 (one per weight) in struct "
       "Challenge"},
      {"short row", [](Challenge& c) { c.pair_values[1].pop_back(); },
       "invalid length: `pair_values`[1] has 2 entries, expected 3 (one per weight) in struct "
       "Challenge"},
      {"long row", [](Challenge& c) { c.pair_values[2].push_back(1); },
       "invalid length: `pair_values`[2] has 4 entries, expected 3 (one per weight) in struct "
       "Challenge"},
  };
  // Each damage leaves the three weights alone, since the other lengths are measured against them.
  // Selecting all three items means that the evaluation would need the missing entries.
  for (const Malformed& m : cases) {
    SCOPED_TRACE(m.name);
    Challenge c = fixture({1, 1, 1}, {1, 1, 1}, {}, 3);
    m.damage(c);
    Solution solution;
    solution.items.assign({0, 1, 2});
    const vumo::Result<uint32_t> result = c.evaluate_total_value(solution);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), m.error);
  }
}

}  // namespace
}  // namespace vumo_challenges::knapsack
