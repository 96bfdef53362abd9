// greedy_fill, a small algorithm module that the tests build into a plug-in
// with vumo_add_algorithm_plugin(): it fills the knapsack greedily by value
// per unit of weight (pair values aside) and reads typed hyperparameters.
#pragma once

#include <optional>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo/error.h"
#include "vumo/host_callback.h"
#include "vumo/hyperparameters.h"

namespace vumo_algorithms::knapsack::greedy_fill {

// Takes items in descending order of value per unit of weight (or of value,
// with "by_value": true), ties to the lower index, each one that still fits,
// at most "max_items" of them, and saves that selection through the host
// callback. A hyperparameter of the wrong kind or range,
// an unknown one, or a challenge whose lengths disagree is an error value.
vumo::Status solve_challenge(const vumo_challenges::knapsack::Challenge& challenge,
                             vumo::HostCallback callback,
                             const std::optional<vumo::HyperparameterMap>& hyperparameters);

// What the algorithm does and its hyperparameters, on standard output.
void help();

// The selection solve_challenge makes, for tests of the algorithm itself.
vumo::Result<vumo_challenges::knapsack::Solution> select_items(
    const vumo_challenges::knapsack::Challenge& challenge,
    const std::optional<vumo::HyperparameterMap>& hyperparameters);

}  // namespace vumo_algorithms::knapsack::greedy_fill
