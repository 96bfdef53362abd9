// The bare loop instance generation is measured against: the same draws and
// the same row-wise writes into the same zero-filled rows as
// generate_instance, without mirroring the upper triangle into the lower one
// or anything else generate_instance does. Used by vumo-generation-bench and
// vumo-metering-bench.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vumo-challenges/src/knapsack/challenge_rng.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_bench {

// The seed both benchmarks generate with.
inline vumo_challenges::knapsack::Seed generation_seed() {
  vumo_challenges::knapsack::Seed seed{};
  for (std::size_t k = 0; k < seed.size(); ++k) seed[k] = static_cast<uint8_t>(k * 13 + 1);
  return seed;
}

struct BareInstance {
  vumo::Vector<uint32_t> weights;
  vumo::Vector<uint32_t> values;
  vumo::Vector<vumo::Vector<int32_t>> rows;
};

inline BareInstance bare_draw_loop(const vumo_challenges::knapsack::Seed& seed, std::size_t n,
                                   double p) {
  auto rng = vumo_challenges::knapsack::ChallengeRng::from_seed_bytes(seed);
  BareInstance bare;
  bare.weights.resize(n);
  for (uint32_t& weight : bare.weights) weight = rng.draw_inclusive(1, 50);
  bare.values.resize(n);
  for (uint32_t& value : bare.values) value = rng.draw_chance(p) ? rng.draw_inclusive(1, 100) : 0;
  bare.rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) bare.rows.emplace_back(n);
  for (std::size_t i = 0; i < n; ++i) {
    int32_t* row = bare.rows[i].data();
    for (std::size_t j = i + 1; j < n; ++j) {
      row[j] = static_cast<int32_t>(rng.draw_chance(p) ? rng.draw_inclusive(1, 100) : 0);
    }
  }
  return bare;
}

}  // namespace vumo_bench
