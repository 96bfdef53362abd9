// One in-process call of a solver plug-in's entry_point with a host callback
// that records every saved solution as it arrives: its items, the host's own
// score of it, and the fuel the call had used when it was saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vumo-challenges/src/knapsack/mod.h"
#include "vumo_host/plugin.h"

namespace vumo_bench::solver {

struct SavedSolution {
  std::vector<uint64_t> items;
  std::optional<uint32_t> total_value;  // the host's score; nullopt when invalid
  // Budget written before the call minus the budget read in the callback.
  // The calling thread's fuel since its last commit (a function return in
  // the plug-in) is not in the shared budget yet, so this trails the exact
  // figure by that much: a few hundred units at most in a solver that calls
  // functions as it works.
  int64_t fuel_used = 0;
};

struct RecordedRun {
  bool ok = true;
  std::string message;                 // the error value's message when !ok
  std::vector<SavedSolution> saves;    // in the order saved
  std::optional<uint32_t> best_value;  // best valid saved value (first of equals)
  std::vector<uint64_t> best_items;
  int64_t fuel_used = 0;  // over the whole call (exact: read after it returned)
  double wall_seconds = 0.0;

  // Fuel at the first save whose value is at least `value`, if any.
  std::optional<int64_t> fuel_to_reach(uint32_t value) const;
};

// Calls `plugin` once on `challenge` with `hyperparameters` (JSON text, or
// none) after writing `fuel` into its budget. Not for concurrent calls of the
// same plug-in when the fuel figures matter: the budget is shared.
// `record_fuel` reads the budget in each save; off for timing runs.
RecordedRun run_recorded(const vumo_host::Plugin& plugin,
                         const vumo_challenges::knapsack::Challenge& challenge,
                         const std::optional<std::string>& hyperparameters, int64_t fuel,
                         bool record_fuel = true);

}  // namespace vumo_bench::solver
