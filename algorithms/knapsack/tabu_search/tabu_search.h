// tabu_search: an anytime iterated tabu search for the knapsack challenge.
//
// solve_challenge reads the hyperparameters (see help() for each with its
// default), runs the search of search.h and saves every improvement of the
// best selection through the host callback: first the empty selection, then
// each better one, so a host always holds the best found so far even when
// the fuel budget ends the process. The search stops by itself at
// max_iterations, or while the budget still holds fuel_reserve beyond the
// estimated cost of its next step; either way it returns ok.
//
// For benchmarks and tests, the plain library vumo_algorithms_tabu_search
// offers the search itself, without hyperparameter text or host:
//
//   #include "algorithms/knapsack/tabu_search/tabu_search.h"
//   namespace tabu = vumo_algorithms::knapsack::tabu_search;
//   tabu::SearchSettings settings;          // the defaults of help()
//   settings.max_iterations = 50000;        // plain builds have no fuel budget
//   auto outcome = tabu::search(challenge, settings);   // vumo::Result<SearchOutcome>
//   // outcome.value().best (Solution), .best_value, .iterations, .best_iteration
//
// and read_settings() turns a hyperparameter map into SearchSettings exactly
// as solve_challenge does. An ImprovementSink passed as third argument sees
// every saved selection. The metered plug-in is
// build/lib/libvumo_knapsack_tabu_search.so (and _unmetered.so beside it).
#pragma once

#include <optional>

#include "algorithms/knapsack/tabu_search/search.h"
#include "vumo/error.h"
#include "vumo/host_callback.h"
#include "vumo/hyperparameters.h"

namespace vumo_algorithms::knapsack::tabu_search {

// The settings named by `hyperparameters`, the defaults for absent keys. An
// error names the first key that is unknown, of the wrong type or out of
// range.
vumo::Result<SearchSettings> read_settings(
    const std::optional<vumo::HyperparameterMap>& hyperparameters);

// Runs the search on `challenge` and saves each new best selection through
// `callback`. Errors: bad hyperparameters, a challenge whose sequence lengths
// disagree.
vumo::Status solve_challenge(const Challenge& challenge, vumo::HostCallback callback,
                             const std::optional<vumo::HyperparameterMap>& hyperparameters);

// Writes what the algorithm does and every hyperparameter with its default
// to standard output.
void help();

}  // namespace vumo_algorithms::knapsack::tabu_search
