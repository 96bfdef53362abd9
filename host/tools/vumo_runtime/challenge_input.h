// The one place where vumo-runtime turns its challenge options into the
// Challenge record handed to entry_point.
#pragma once

#include <optional>

#include "options.h"
#include "vumo-challenges/src/knapsack/mod.h"

namespace vumo_runtime {

struct BuiltChallenge {
  vumo_challenges::knapsack::Challenge challenge;
  // The track it was generated under; nothing for one read from a file.
  std::optional<vumo_challenges::knapsack::Track> track;
};

// Generated from --seed (default all zero) and --track, or read from
// --challenge FILE. Throws UsageError naming the option at fault.
BuiltChallenge build_challenge(const ChallengeInput& input);

}  // namespace vumo_runtime
