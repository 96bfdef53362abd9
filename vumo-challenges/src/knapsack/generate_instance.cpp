// Challenge::generate_instance: every number of an instance comes from one
// ChallengeRng seeded from the seed, in a fixed order (weights, then values,
// then the upper triangle of pair_values row by row), so the same seed and
// track give the same instance everywhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "vumo-challenges/src/knapsack/challenge_rng.h"
#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/failure.h"

namespace vumo_challenges::knapsack {
namespace {

// The upper triangle is drawn row by row (the draw order is fixed), a strip
// of kStrip rows at a time, and each strip is then mirrored into the lower
// triangle. Every row below the strip receives one contiguous run of kStrip
// entries (512 bytes, eight cache lines) per strip rather than one scattered
// write per entry, which keeps cache and TLB misses per entry low; the
// strip's own rows (kStrip rows of 4n bytes) are still in cache when read.
constexpr std::size_t kStrip = 128;

uint32_t draw_value(ChallengeRng& rng, double p) {
  return rng.draw_chance(p) ? rng.draw_inclusive(1, 100) : 0;
}

void generate_pair_values(ChallengeRng& rng, double p, vumo::Vector<vumo::Vector<int32_t>>& rows) {
  const std::size_t n = rows.size();
  // The generator is copied into a local for the loop so its state stays in
  // registers; it is written back at the end.
  ChallengeRng local = rng;
  const int32_t* strip_rows[kStrip];
  for (std::size_t strip = 0; strip < n; strip += kStrip) {
    const std::size_t strip_end = std::min(n, strip + kStrip);
    for (std::size_t i = strip; i < strip_end; ++i) {
      int32_t* row = rows[i].data();
      strip_rows[i - strip] = row;
      for (std::size_t j = i + 1; j < n; ++j) {
        row[j] = static_cast<int32_t>(draw_value(local, p));
      }
    }
    // Row j, column i takes row i, column j, for every i of the strip below
    // j: one contiguous run per target row, and each source row read front
    // to back.
    for (std::size_t j = strip + 1; j < n; ++j) {
      int32_t* target = rows[j].data();
      const std::size_t columns_end = std::min(strip_end, j);
      for (std::size_t i = strip; i < columns_end; ++i) target[i] = strip_rows[i - strip][j];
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

  // A density above 100 fails here, at the first chance draw.
  challenge.values.resize(n);
  for (uint32_t& value : challenge.values) value = draw_value(rng, p);

  challenge.pair_values.reserve(n);
  for (std::size_t i = 0; i < n; ++i) challenge.pair_values.emplace_back(n);
  generate_pair_values(rng, p, challenge.pair_values);

  challenge.max_weight = weight_sum >> 1;
  return challenge;
}

}  // namespace vumo_challenges::knapsack
