/*
 * Checks generated knapsack instances against literal results, against a second generator written
 * out here, and against general rules on ranges, symmetry, memory and failures. The literal cases
 * fix the exact numbers that a seed must give. reference_instance draws from ChallengeRng in the
 * plain order, so its comparison holds only while the library makes the same draws in the same
 * sequence. Tests that measure memory create LiveBlocks before they call the generator, because
 * that moment is their baseline.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/leak_check.h"
#include "vumo-challenges/src/knapsack/challenge_rng.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_challenges::knapsack {
namespace {

using Matrix = std::vector<std::vector<int32_t>>;

// Bytes after the given head stay zero. The index is not checked, so the list must not be longer
// than the seed.
Seed seed_of_bytes(std::initializer_list<uint8_t> head) {
  Seed seed{};
  std::size_t i = 0;
  for (const uint8_t byte : head) seed[i++] = byte;
  return seed;
}

// The sum is cut to one byte and so wraps past 255; a first of 1 gives the bytes 01 to 20 in hex.
Seed counting_seed(uint8_t first) {
  Seed seed{};
  for (std::size_t k = 0; k < seed.size(); ++k) seed[k] = static_cast<uint8_t>(first + k);
  return seed;
}

// Copies the rows into standard vectors, so that a matrix can be compared directly with the nested
// literals in the tests.
Matrix matrix_of(const Challenge& challenge) {
  Matrix rows;
  for (const auto& row : challenge.pair_values) rows.emplace_back(row.begin(), row.end());
  return rows;
}

std::vector<uint32_t> plain(const vumo::Vector<uint32_t>& numbers) {
  return {numbers.begin(), numbers.end()};
}

// A zero n×n matrix with the given symmetric entries.
Matrix symmetric(std::size_t n, std::initializer_list<std::array<int32_t, 3>> entries) {
  Matrix rows(n, std::vector<int32_t>(n, 0));
  for (const auto& [i, j, v] : entries) rows[i][j] = rows[j][i] = v;
  return rows;
}

// One row of the table: seed and track are the inputs, the later fields the expected result, and
// name labels a failure.
struct WorkedInstance {
  const char* name;
  Seed seed;
  Track track;
  std::vector<uint32_t> weights;
  std::vector<uint32_t> values;
  Matrix pair_values;
  uint32_t max_weight;
};

TEST(GenerateInstance, WorkedInstances) {
  // Weights are drawn before anything that depends on density, so both zero-seed cases start with
  // 17 and 20. The capacity is half the weight sum rounded down: 5 + 32 + 48 + 49 + 33 = 167 gives
  // 83, and 17 + 20 = 37 gives 18.
  const WorkedInstance cases[] = {
      {"zero seed, 4 items, density 50",
       Seed{},
       {4, 50},
       {17, 20, 1, 25},
       {86, 0, 8, 7},
       {{0, 10, 41, 0}, {10, 0, 33, 28}, {41, 33, 0, 5}, {0, 28, 5, 0}},
       31},
      {"seed 00..1f, 5 items, density 25",
       counting_seed(0),
       {5, 25},
       {5, 32, 48, 49, 33},
       {60, 18, 12, 72, 0},
       symmetric(5, {{1, 3, 69}}),
       83},
      {"seed 01..20, 3 items, density 100",
       counting_seed(1),
       {3, 100},
       {14, 38, 47},
       {18, 43, 26},
       {{0, 28, 9}, {28, 0, 18}, {9, 18, 0}},
       49},
      {"zero seed, 2 items, density 0", Seed{}, {2, 0}, {17, 20}, {0, 0}, symmetric(2, {}), 18},
      {"seed 07 then zeros, 6 items, density 10",
       seed_of_bytes({0x07}),
       {6, 10},
       {1, 1, 1, 1, 1, 38},
       {81, 0, 0, 0, 0, 0},
       symmetric(6, {{0, 4, 96}, {2, 5, 51}}),
       21},
  };
  for (const WorkedInstance& c : cases) {
    // Adds the case name to failures reported in this iteration, since the checks below carry no
    // message of their own.
    SCOPED_TRACE(c.name);
    const Challenge challenge = Challenge::generate_instance(c.seed, c.track);
    EXPECT_EQ(challenge.seed, c.seed);
    EXPECT_EQ(challenge.num_items, c.track.num_items);
    EXPECT_EQ(plain(challenge.weights), c.weights);
    EXPECT_EQ(plain(challenge.values), c.values);
    EXPECT_EQ(matrix_of(challenge), c.pair_values);
    EXPECT_EQ(challenge.max_weight, c.max_weight);
  }
}

TEST(GenerateInstance, NoItemsGivesAnEmptyInstanceWhateverTheDensity) {
  // Densities above 100 are included on purpose: with three items they raise a failure, as a later
  // test shows, but with no items they are accepted.
  for (const uint32_t density : {0u, 50u, 100u, 101u, 4294967295u}) {
    const Seed seed = counting_seed(3);
    const Challenge challenge = Challenge::generate_instance(seed, {0, density});
    EXPECT_EQ(challenge.seed, seed);
    EXPECT_EQ(challenge.num_items, 0u);
    EXPECT_TRUE(challenge.weights.empty());
    EXPECT_TRUE(challenge.values.empty());
    EXPECT_TRUE(challenge.pair_values.empty());
    EXPECT_EQ(challenge.max_weight, 0u);
  }
}

TEST(GenerateInstance, OneItemHasAOneByOneZeroMatrix) {
  // The zero seed's first weight is 17, as in the four-item instance.
  const Challenge challenge = Challenge::generate_instance(Seed{}, {1, 50});
  EXPECT_EQ(plain(challenge.weights), std::vector<uint32_t>{17});
  EXPECT_EQ(matrix_of(challenge), Matrix{{0}});
  // 17 / 2 rounds down to 8.
  EXPECT_EQ(challenge.max_weight, 8u);
}

TEST(GenerateInstance, DensityZeroGivesOnlyZeroValues) {
  // At density 0 the chance of a nonzero entry is nil, for item values and pair values alike.
  const Challenge challenge = Challenge::generate_instance(counting_seed(9), {40, 0});
  for (const uint32_t value : challenge.values) EXPECT_EQ(value, 0u);
  for (const auto& row : challenge.pair_values) {
    for (const int32_t v : row) EXPECT_EQ(v, 0);
  }
}

TEST(GenerateInstance, DensityHundredLeavesNothingZeroOffTheDiagonal) {
  const Challenge challenge = Challenge::generate_instance(counting_seed(5), {40, 100});
  // A nonzero value is drawn from 1 to 100, so a zero can come only from a missed chance, and at
  // density 100 there are none.
  for (const uint32_t value : challenge.values) {
    EXPECT_GE(value, 1u);
    EXPECT_LE(value, 100u);
  }
  for (std::size_t i = 0; i < 40; ++i) {
    for (std::size_t j = 0; j < 40; ++j) {
      if (i != j) EXPECT_NE(challenge.pair_values[i][j], 0) << i << "," << j;
    }
  }
}

// The draws written out plainly, mirrored writes and all, to check the
// library's block-wise filling of the rows below the diagonal against sizes
// that are not multiples of its block and tile.
Challenge reference_instance(const Seed& seed, const Track& track) {
  // The sequence of draws is the contract: all weights, then all values, then the pairs above the
  // diagonal row by row. One extra or missing draw would shift every number after it.
  ChallengeRng rng = ChallengeRng::from_seed_bytes(seed);
  const double p = static_cast<double>(track.density) / 100.0;
  const std::size_t n = track.num_items;
  Challenge c;
  c.seed = seed;
  c.num_items = n;
  uint32_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    c.weights.push_back(rng.draw_inclusive(1, 50));
    sum += c.weights.back();
  }
  for (std::size_t i = 0; i < n; ++i) {
    // The amount is drawn only if the chance succeeds, so a miss uses no further draw. Drawing it
    // first and discarding it would change the rest of the instance.
    c.values.push_back(rng.draw_chance(p) ? rng.draw_inclusive(1, 100) : 0);
  }
  c.pair_values.assign(n, vumo::Vector<int32_t>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    // Starting at i + 1 draws once per pair and leaves the diagonal zero; three items give (0,1),
    // (0,2) and (1,2).
    for (std::size_t j = i + 1; j < n; ++j) {
      const auto v = static_cast<int32_t>(rng.draw_chance(p) ? rng.draw_inclusive(1, 100) : 0);
      c.pair_values[i][j] = v;
      c.pair_values[j][i] = v;
    }
  }
  c.max_weight = sum / 2;
  return c;
}

TEST(GenerateInstance, MatchesThePlainDrawOrderAtEverySize) {
  // The sizes sit on, just below and just above 64 and 128, with small ones and 300 to cover
  // partly filled blocks.
  for (const std::size_t n : {1, 2, 9, 17, 63, 64, 65, 127, 128, 129, 300}) {
    for (const uint32_t density : {0u, 1u, 37u, 99u, 100u}) {
      // The cast wraps for the largest cases: 300 + 100 = 400 becomes 144, which is still a fixed
      // seed for that case.
      const Seed seed = counting_seed(static_cast<uint8_t>(n + density));
      EXPECT_TRUE(Challenge::generate_instance(seed, {n, density}) ==
                  reference_instance(seed, {n, density}))
          << "n " << n << ", density " << density;
    }
  }
}

TEST(GenerateInstance, InstancesKeepTheirInvariants) {
  const Challenge c = Challenge::generate_instance(counting_seed(11), {57, 30});
  // These sizes are asserted rather than expected because the loops below index up to 56 in each
  // array.
  ASSERT_EQ(c.weights.size(), 57u);
  ASSERT_EQ(c.values.size(), 57u);
  ASSERT_EQ(c.pair_values.size(), 57u);
  uint32_t sum = 0;
  for (std::size_t i = 0; i < 57; ++i) {
    EXPECT_GE(c.weights[i], 1u);
    EXPECT_LE(c.weights[i], 50u);
    EXPECT_LE(c.values[i], 100u);
    sum += c.weights[i];
    ASSERT_EQ(c.pair_values[i].size(), 57u);
    EXPECT_EQ(c.pair_values[i][i], 0);
    for (std::size_t j = 0; j < 57; ++j) {
      EXPECT_EQ(c.pair_values[i][j], c.pair_values[j][i]);
      EXPECT_GE(c.pair_values[i][j], 0);
      EXPECT_LE(c.pair_values[i][j], 100);
    }
  }
  EXPECT_EQ(c.max_weight, sum / 2);
}

TEST(GenerateInstance, TakesTheMatrixAndLinearExtrasOnly) {
  // 4n² bytes of pair values, 4n each for weights and values, one row record
  // per row: no spare capacity anywhere.
  const std::size_t n = 200;
  const vumo_testing::LiveBlocks live;
  const Challenge c = Challenge::generate_instance(Seed{}, {n, 25});
  // For n = 200 this is 160000 bytes of pair values, 1600 for weights and values, and 200 row
  // records. The instance is still alive here, so its memory is counted in full.
  EXPECT_EQ(live.bytes_since(),
            static_cast<int64_t>(4 * n * n + 8 * n + n * sizeof(vumo::Vector<int32_t>)));
}

TEST(GenerateInstance, DensityAboveHundredRaisesAndLeavesNothingBehind) {
  const vumo_testing::LiveBlocks live;
  for (const uint32_t density : {101u, 4294967295u}) {
    // Three items are used because an empty instance accepts any density. The check that follows
    // requires that a failed call has given back whatever it allocated before throwing.
    EXPECT_THROW(Challenge::generate_instance(Seed{}, {3, density}), vumo::Failure);
    EXPECT_EQ(live.still_held(), "");
  }
}

TEST(GenerateInstance, UnaddressableSizesRaiseCapacityOverflow) {
  const vumo_testing::LiveBlocks live;
  // At 2^31 items the pair values alone need 4 * 2^62 = 2^64 bytes, just too many for a 64-bit
  // size; for the other two even the square of n overflows.
  for (const uint64_t n : {uint64_t{1} << 31, uint64_t{1} << 40, ~uint64_t{0}}) {
    EXPECT_THROW(Challenge::generate_instance(Seed{}, {n, 50}), vumo::Failure) << n;
    EXPECT_EQ(live.still_held(), "");
  }
}

}  // namespace
}  // namespace vumo_challenges::knapsack
