// quad_quick, the plug-in's algorithm for the knapsack challenge. Retired in
// this build: it keeps its two operations but carries no solving logic.
#pragma once

#include <optional>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/error.h"
#include "vumo/host_callback.h"
#include "vumo/hyperparameters.h"

namespace vumo_algorithms::knapsack::quad_quick {

using vumo_challenges::knapsack::Challenge;

// Fails at once with the error value "This algorithm is no longer
// compatible.". Reads none of its arguments: the challenge is not looked at,
// the callback is never invoked, the map is not consulted.
vumo::ErrorPtr solve_challenge(const Challenge& challenge, vumo::HostCallback callback,
                               const std::optional<vumo::HyperparameterMap>& hyperparameters);

// Writes "No help information available.\n" to standard output. A write that
// fails raises a failure naming standard output and the error.
void help();

}  // namespace vumo_algorithms::knapsack::quad_quick
