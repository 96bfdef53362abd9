// ChallengeRng: the one random source of instance generation.
//
// xoshiro256++ over four 64-bit state words, seeded directly from the 32 seed
// bytes (little-endian words), or through SplitMix64 of 0 when the seed is all
// zero (xoshiro's all-zero state would only ever yield zeros). Every derived
// draw is fixed bit for bit, because instances must be reproducible on every
// machine and in every build. Header-only and allocation-free so that the
// generation loops inline the draws and keep the state in registers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "vumo/failure.h"

namespace vumo_challenges::knapsack {

class ChallengeRng {
 public:
  using State = std::array<uint64_t, 4>;

  // SplitMix64 from `x`, one output per state word, s0 first.
  static ChallengeRng from_seed_number(uint64_t x) {
    State state;
    for (uint64_t& word : state) {
      x += 0x9e3779b97f4a7c15ULL;
      uint64_t z = x;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      word = z ^ (z >> 31);
    }
    return ChallengeRng(state);
  }

  // The seed's bytes 8k..8k+7, little-endian, are state word k; no mixing.
  static ChallengeRng from_seed_bytes(const std::array<uint8_t, 32>& seed) {
    State state{};
    uint64_t any = 0;
    for (int k = 0; k < 4; ++k) {
      uint64_t word = 0;
      for (int b = 7; b >= 0; --b) word = (word << 8) | seed[8 * k + b];
      state[k] = word;
      any |= word;
    }
    if (any == 0) return from_seed_number(0);
    return ChallengeRng(state);
  }

  const State& state() const { return s_; }

  uint64_t draw_u64() {
    const uint64_t result = std::rotl(s_[0] + s_[3], 23) + s_[0];
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = std::rotl(s_[3], 45);
    return result;
  }

  // The upper half of one 64-bit output; the lower half is discarded.
  uint32_t draw_u32() { return static_cast<uint32_t>(draw_u64() >> 32); }

  // Uniform in low..high inclusive, by widening multiplication with
  // rejection of the biased zone.
  uint32_t draw_inclusive(uint32_t low, uint32_t high) {
    if (low > high) [[unlikely]]
      vumo::raise_failure("draw_inclusive: empty range (low > high)");
    const uint32_t range = high - low + 1;
    if (range == 0) return draw_u32();
    const uint32_t zone = (range << std::countl_zero(range)) - 1;
    for (;;) {
      const uint64_t m = static_cast<uint64_t>(draw_u32()) * range;
      if (static_cast<uint32_t>(m) <= zone) return low + static_cast<uint32_t>(m >> 32);
    }
  }

  // A probability checked once, for loops that draw against it many times:
  // drawing against it makes exactly the draws of draw_chance(p). An invalid
  // probability raises here.
  class Chance {
   public:
    explicit Chance(double p) : certain_(p == 1.0) {
      if (!certain_ && !(p >= 0.0 && p < 1.0)) [[unlikely]] {
        vumo::raise_failure("draw_chance: invalid probability (must lie in 0..1)");
      }
      threshold_ = certain_ ? 0 : chance_threshold(p);
    }

   private:
    friend class ChallengeRng;
    bool certain_;
    uint64_t threshold_;
  };

  // True with probability p. p = 1 draws nothing; otherwise one output is
  // compared against p scaled by 2^64 (exact in binary64) and truncated.
  bool draw_chance(double p) { return draw_chance(Chance(p)); }
  bool draw_chance(const Chance& chance) {
    return chance.certain_ || draw_u64() < chance.threshold_;
  }

  // p × 2^64 truncated, for 0 <= p < 1. Scaling by a power of two is exact,
  // so this is not the integer quotient density × 2^64 / 100.
  static uint64_t chance_threshold(double p) {
    return static_cast<uint64_t>(p * 18446744073709551616.0);
  }

 private:
  explicit ChallengeRng(const State& state) : s_(state) {}

  State s_;
};

}  // namespace vumo_challenges::knapsack
