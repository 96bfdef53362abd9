/*
 * Pins the exact number stream of ChallengeRng: how seeds become state, what the draws return and
 * how many outputs each draw uses up. That last point is checked by comparing state() with a
 * second generator that has taken a known number of steps, or with a recorded state. A draw that
 * returns the right value but consumes a different number of outputs therefore still fails.
 */
#include "vumo-challenges/src/knapsack/challenge_rng.h"
#include "vumo-challenges/src/knapsack/mod.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace vumo_challenges::knapsack {
namespace {

using State = ChallengeRng::State;

constexpr State kZeroSeedState = {0xe220a8397b1dcdafULL, 0x6e789e6aa1b965f4ULL,
                                  0x06c45d188009454fULL, 0xf88bb8a8724c81ecULL};
// The state after six outputs from kZeroSeedState.
constexpr State kAfterSixDraws = {0x07e3a642c4dbe605ULL, 0x5698b7064ee18dbfULL,
                                  0x5392b72a9103fd5eULL, 0xaa552d645cf92326ULL};

ChallengeRng zero_seed_rng() { return ChallengeRng::from_seed_bytes(Seed{}); }

// Thirty-two zero bytes and the seed number 0 must lead to the same non-zero state.
TEST(ChallengeRng, AllZeroSeedFallsBackToSplitMixOfZero) {
  EXPECT_EQ(zero_seed_rng().state(), kZeroSeedState);
  EXPECT_EQ(ChallengeRng::from_seed_number(0).state(), kZeroSeedState);
}

TEST(ChallengeRng, FirstOutputsOfTheZeroSeed) {
  ChallengeRng rng = zero_seed_rng();
  EXPECT_EQ(rng.draw_u64(), 0x53175d61490b23dfULL);
  EXPECT_EQ(rng.draw_u64(), 0x61da6f3dc380d507ULL);
  EXPECT_EQ(rng.draw_u64(), 0x5c0fdf91ec9a7bfcULL);
}

// The lower half is thrown away, not kept for the next call: four narrow draws leave the same
// state as four wide ones. The first is 0x53175d61, from 0x53175d61490b23df.
TEST(ChallengeRng, DrawU32IsTheUpperHalfOfOneOutput) {
  ChallengeRng wide = zero_seed_rng();
  ChallengeRng narrow = zero_seed_rng();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(narrow.draw_u32(), wide.draw_u64() >> 32);
  EXPECT_EQ(narrow.state(), wide.state());
}

// One non-zero byte anywhere is enough to avoid the fallback. Byte k lands in word k / 8 at bit 8
// * (k % 8), so a 1 in byte 9 gives word 1 the value 0x100.
TEST(ChallengeRng, SeedWithOneNonZeroByteIsUsedUnmixed) {
  struct Case {
    std::size_t byte;
    uint8_t value;
    State state;
  };
  const Case cases[] = {
      {0, 0x07, {0x07, 0, 0, 0}},
      {7, 0x80, {0x8000000000000000ULL, 0, 0, 0}},
      {9, 0x01, {0, 0x100, 0, 0}},
      {31, 0xff, {0, 0, 0, 0xff00000000000000ULL}},
  };
  for (const Case& c : cases) {
    Seed seed{};
    seed[c.byte] = c.value;
    EXPECT_EQ(ChallengeRng::from_seed_bytes(seed).state(), c.state) << "byte " << c.byte;
  }
}

TEST(ChallengeRng, SeedBytesAreLittleEndianWords) {
  Seed seed{};
  for (std::size_t k = 0; k < seed.size(); ++k) seed[k] = static_cast<uint8_t>(k);
  const State expected = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 0x1716151413121110ULL,
                          0x1f1e1d1c1b1a1918ULL};
  EXPECT_EQ(ChallengeRng::from_seed_bytes(seed).state(), expected);
}

// The draws match scaling the upper half to the range: the first output is about 0.3246 of full
// scale, 0.3246 * 50 = 16.2, and 1 + 16 = 17. The third output would give 18 (or 36 for 1..100)
// but is skipped, so five draws cost six outputs.
TEST(ChallengeRng, FiveInclusiveDrawsRejectTheThirdOutput) {
  struct Case {
    uint32_t high;
    std::array<uint32_t, 5> draws;
  };
  const Case cases[] = {{50, {17, 20, 1, 25, 2}}, {100, {33, 39, 2, 50, 3}}};
  for (const Case& c : cases) {
    ChallengeRng rng = zero_seed_rng();
    for (const uint32_t expected : c.draws) EXPECT_EQ(rng.draw_inclusive(1, c.high), expected);
    EXPECT_EQ(rng.state(), kAfterSixDraws) << "range 1.." << c.high;
  }
}

// The range holds 2^32 values, a width that does not fit in 32 bits. The draw must return the
// upper half as it is, here 0x53175d61 = 1394040161.
TEST(ChallengeRng, FullRangeDrawIsOneUpperHalf) {
  ChallengeRng rng = zero_seed_rng();
  EXPECT_EQ(rng.draw_inclusive(0, 4294967295u), 1394040161u);
  ChallengeRng one_step = zero_seed_rng();
  one_step.draw_u64();
  EXPECT_EQ(rng.state(), one_step.state());
}

// The result is known beforehand, yet the state must move. The check does not say by how many
// outputs.
TEST(ChallengeRng, SingleValueRangeStillConsumesOutput) {
  ChallengeRng rng = zero_seed_rng();
  EXPECT_EQ(rng.draw_inclusive(42, 42), 42u);
  EXPECT_NE(rng.state(), kZeroSeedState);
}

// The bounds are checked before anything is drawn, so a caught failure leaves the stream where it
// was.
TEST(ChallengeRng, EmptyRangeRaises) {
  ChallengeRng rng = zero_seed_rng();
  EXPECT_THROW(rng.draw_inclusive(2, 1), vumo::Failure);
  EXPECT_EQ(rng.state(), kZeroSeedState);
}

TEST(ChallengeRng, ChanceThresholdsOfDensities) {
  // density / 100 in binary64, scaled exactly by 2^64 and truncated: not the
  // integer quotient density * 2^64 / 100.
  struct Case {
    uint32_t density;
    uint64_t threshold;
  };
  // For density 1 the integer quotient would be 184467440737095516, four less than the threshold
  // here. Density 100 is absent because 1.0 scales to 2^64, which a uint64_t cannot hold;
  // ChanceOfOneDrawsNothing covers that probability.
  const Case cases[] = {
      {0, 0},
      {1, 184467440737095520ULL},
      {10, 1844674407370955264ULL},
      {25, 4611686018427387904ULL},
      {50, 9223372036854775808ULL},
      {99, 18262276632972455936ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChallengeRng::chance_threshold(static_cast<double>(c.density) / 100.0), c.threshold)
        << "density " << c.density;
  }
}

TEST(ChallengeRng, ChanceComparesOneOutputWithTheThreshold) {
  // The first output of the zero seed is 0x53175d61490b23df, about 0.3246 * 2^64.
  ChallengeRng below = zero_seed_rng();
  // 0.32 lies below the output's 0.3246 and fails, 0.33 lies above it and succeeds. Both outcomes
  // use exactly one output.
  EXPECT_FALSE(below.draw_chance(0.32));
  ChallengeRng above = zero_seed_rng();
  EXPECT_TRUE(above.draw_chance(0.33));
  ChallengeRng one_step = zero_seed_rng();
  one_step.draw_u64();
  EXPECT_EQ(below.state(), one_step.state());
  EXPECT_EQ(above.state(), one_step.state());
}

TEST(ChallengeRng, ChanceOfOneDrawsNothing) {
  ChallengeRng rng = zero_seed_rng();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rng.draw_chance(1.0));
  EXPECT_EQ(rng.state(), kZeroSeedState);
}

// Unlike a chance of 1, a chance of 0 still costs an output, so the two ends are not symmetric.
TEST(ChallengeRng, ChanceOfZeroConsumesOneOutputAndFails) {
  ChallengeRng rng = zero_seed_rng();
  EXPECT_FALSE(rng.draw_chance(0.0));
  ChallengeRng one_step = zero_seed_rng();
  one_step.draw_u64();
  EXPECT_EQ(rng.state(), one_step.state());
}

// NaN is listed because it compares false with everything, so a check written as p < 0 || p > 1
// would let it through.
TEST(ChallengeRng, InvalidProbabilitiesRaiseBeforeDrawing) {
  for (const double p : {1.01, 2.0, -0.5, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
    ChallengeRng rng = zero_seed_rng();
    EXPECT_THROW(rng.draw_chance(p), vumo::Failure) << p;
    EXPECT_EQ(rng.state(), kZeroSeedState) << p;
  }
}

// Comparing the states after each draw shows a difference in consumption at the draw where it
// arises. The list includes 1.0, for which neither form may advance the state.
TEST(ChallengeRng, ACheckedChanceDrawsAsItsProbability) {
  for (const double p : {0.0, 0.01, 0.25, 0.37, 0.99, 1.0}) {
    const ChallengeRng::Chance chance(p);
    ChallengeRng by_probability = zero_seed_rng();
    ChallengeRng by_chance = zero_seed_rng();
    for (int i = 0; i < 64; ++i) {
      ASSERT_EQ(by_chance.draw_chance(chance), by_probability.draw_chance(p))
          << p << ", draw " << i;
      ASSERT_EQ(by_chance.state(), by_probability.state()) << p << ", draw " << i;
    }
  }
}

// The check belongs to the constructor, so a bad probability is reported before any generator is
// involved.
TEST(ChallengeRng, AnInvalidChanceRaisesWhenChecked) {
  for (const double p : {1.01, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(ChallengeRng::Chance{p}, vumo::Failure) << p;
  }
}

// The copy starts from the state after one draw. Its extra draw at the end must not move the
// original.
TEST(ChallengeRng, CopiesContinueTheSameStreamIndependently) {
  ChallengeRng original = zero_seed_rng();
  original.draw_u64();
  ChallengeRng copy = original;
  EXPECT_EQ(copy.draw_u64(), original.draw_u64());
  copy.draw_u64();
  EXPECT_NE(copy.state(), original.state());
}

}  // namespace
}  // namespace vumo_challenges::knapsack
