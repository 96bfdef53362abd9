// The one place where vumo-runtime turns its challenge options into the
// Challenge record handed to entry_point.
#pragma once

#include "vumo-challenges/src/knapsack/mod.h"
#include "options.h"

namespace vumo_runtime {

// Generated from --seed (default all zero) and --track, or read from
// --challenge FILE. Throws UsageError naming the option at fault.
vumo_challenges::knapsack::Challenge build_challenge(const ChallengeInput& input);

}  // namespace vumo_runtime
