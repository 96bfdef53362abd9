// Challenge::generate_instance: every number of an instance comes from one
// ChallengeRng seeded from the seed, in a fixed order (weights, then values,
// then the upper triangle of pair_values row by row), so the same seed and
// track give the same instance everywhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "vumo-challenges/src/knapsack/challenge_rng.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/failure.h"

namespace vumo_challenges::knapsack {
namespace {

// The rows are made a block of kBlock at a time, just before they are drawn,
// and each row is written whole while it is still in cache: its entries
// below the diagonal from the earlier rows, then its own draws (the draw
// order is fixed: the upper triangle row by row). Rows made all at once and
// mirrored later would be written twice, the second time long after they
// left the cache. Each earlier row gives a block one contiguous run of
// kBlock entries (its columns of the block), read kTile rows at a time so
// that every block row receives kTile contiguous entries per step; the runs
// kAhead rows on are fetched ahead, since the earlier rows have long left
// the cache.
constexpr std::size_t kBlock = 64;
constexpr std::size_t kTile = 8;
constexpr std::size_t kAhead = 32;
static_assert(kBlock % kTile == 0 && kAhead % kTile == 0 && kTile % 4 == 0);
constexpr std::size_t kLineEntries = 64 / sizeof(int32_t);

uint32_t draw_value(ChallengeRng& rng, const ChallengeRng::Chance& chance) {
  return rng.draw_chance(chance) ? rng.draw_inclusive(1, 100) : 0;
}

// Four consecutive entries, read and written unaligned.
using Lanes = int32_t __attribute__((vector_size(16)));
Lanes load_lanes(const int32_t* entries) {
  Lanes lanes;
  std::memcpy(&lanes, entries, sizeof(lanes));
  return lanes;
}
void store_lanes(int32_t* entries, Lanes lanes) { std::memcpy(entries, &lanes, sizeof(lanes)); }

// Block rows' columns k..k + kTile - 1, from earlier rows k..k + kTile - 1.
void copy_tile(const vumo::Vector<vumo::Vector<int32_t>>& rows, std::size_t k, std::size_t block,
               int32_t* const* block_rows, std::size_t height) {
  if (k + kAhead < block) {
    for (std::size_t u = 0; u < kTile; ++u) {
      const int32_t* ahead = rows[k + kAhead + u].data() + block;
      for (std::size_t t = 0; t < height; t += kLineEntries) __builtin_prefetch(ahead + t);
    }
  }
  const int32_t* sources[kTile];
  for (std::size_t u = 0; u < kTile; ++u) sources[u] = rows[k + u].data() + block;
  std::size_t t = 0;
  // Four block rows at a time: a 4 x 4 transpose per four source rows.
  for (; t + 4 <= height; t += 4) {
    for (std::size_t u = 0; u < kTile; u += 4) {
      const Lanes a = load_lanes(sources[u] + t);
      const Lanes b = load_lanes(sources[u + 1] + t);
      const Lanes c = load_lanes(sources[u + 2] + t);
      const Lanes d = load_lanes(sources[u + 3] + t);
      const Lanes ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
      const Lanes ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
      const Lanes cd_low = __builtin_shufflevector(c, d, 0, 4, 1, 5);
      const Lanes cd_high = __builtin_shufflevector(c, d, 2, 6, 3, 7);
      store_lanes(block_rows[t] + k + u, __builtin_shufflevector(ab_low, cd_low, 0, 1, 4, 5));
      store_lanes(block_rows[t + 1] + k + u, __builtin_shufflevector(ab_low, cd_low, 2, 3, 6, 7));
      store_lanes(block_rows[t + 2] + k + u, __builtin_shufflevector(ab_high, cd_high, 0, 1, 4, 5));
      store_lanes(block_rows[t + 3] + k + u, __builtin_shufflevector(ab_high, cd_high, 2, 3, 6, 7));
    }
  }
  for (; t < height; ++t) {
    int32_t* target = block_rows[t] + k;
    for (std::size_t u = 0; u < kTile; ++u) target[u] = sources[u][t];
  }
}

void generate_pair_values(ChallengeRng& rng, const ChallengeRng::Chance& chance, std::size_t n,
                          vumo::Vector<vumo::Vector<int32_t>>& rows) {
  // The generator is copied into a local for the loop so its state stays in
  // registers; it is written back at the end.
  ChallengeRng local = rng;
  int32_t* block_rows[kBlock];
  for (std::size_t block = 0; block < n; block += kBlock) {
    const std::size_t height = std::min(n - block, kBlock);
    for (std::size_t t = 0; t < height; ++t) block_rows[t] = rows.emplace_back(n).data();
    // Row block + t, column k < block takes row k, column block + t.
    for (std::size_t k = 0; k < block; k += kTile) copy_tile(rows, k, block, block_rows, height);
    for (std::size_t t = 0; t < height; ++t) {
      int32_t* row = block_rows[t];
      const std::size_t i = block + t;
      // The columns of this block below the diagonal, from its rows drawn above.
      for (std::size_t s = 0; s < t; ++s) row[block + s] = block_rows[s][i];
      for (std::size_t j = i + 1; j < n; ++j) {
        row[j] = static_cast<int32_t>(draw_value(local, chance));
      }
    }
  }
  rng = local;
}

}  // namespace

Challenge Challenge::generate_instance(const Seed& seed, const Track& track) {
  const std::size_t n = track.num_items;
  ChallengeRng rng = ChallengeRng::from_seed_bytes(seed);
  const double p = static_cast<double>(track.density) / 100.0;

  // The matrix takes 4n² bytes; a size beyond what a vector can address fails
  // before anything is drawn or allocated.
  constexpr auto kMaxEntries =
      static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int32_t);
  if (n != 0 && (n > kMaxEntries || n > kMaxEntries / n)) vumo::raise_failure("capacity overflow");

  Challenge challenge;
  challenge.seed = seed;
  challenge.num_items = track.num_items;

  challenge.weights.resize(n);
  uint32_t weight_sum = 0;
  for (uint32_t& weight : challenge.weights) {
    weight = rng.draw_inclusive(1, 50);
    weight_sum += weight;
  }

  // An empty instance draws no chance; otherwise a density above 100 fails
  // here, before the first chance draw.
  if (n == 0) return challenge;
  const ChallengeRng::Chance chance(p);
  challenge.values.resize(n);
  for (uint32_t& value : challenge.values) value = draw_value(rng, chance);

  challenge.pair_values.reserve(n);
  generate_pair_values(rng, chance, n, challenge.pair_values);

  challenge.max_weight = weight_sum >> 1;
  return challenge;
}

}  // namespace vumo_challenges::knapsack
