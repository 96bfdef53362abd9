// The challenge options the tools share: --seed HEX64, --track
// num_items=N,density=D and --challenge FILE, read into the knapsack records,
// with one wording for each mistake ("option --track: ...").
#pragma once

#include <cstdint>
#include <string>

#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_tools {

namespace knapsack = vumo_challenges::knapsack;

knapsack::Seed read_seed_option(const std::string& text);
knapsack::Track read_track_option(const std::string& text);

// What a command holds per pair of items and per item while it has an
// instance, to refuse one that cannot fit before allocating anything.
struct InstanceFootprint {
  uint64_t bytes_per_pair;
  uint64_t bytes_per_item;
};

// The instance of `seed` and `track`; `track_text` names the track in the
// message when none can be generated (a density above 100).
knapsack::Challenge generate_challenge(const knapsack::Seed& seed, const knapsack::Track& track,
                                       const std::string& track_text, InstanceFootprint footprint);

// The instance in FILE, in its structured JSON form.
knapsack::Challenge read_challenge_option(const std::string& path);

}  // namespace vumo_tools
