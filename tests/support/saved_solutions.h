// A host's side of the knapsack callback table, for tests: every selection an
// algorithm saves, copied in the order saved.
#pragma once

#include <cstdint>
#include <vector>

#include "vumo/plugin.h"

namespace vumo_testing {

struct SavedSolutions {
  std::vector<std::vector<uint64_t>> solutions;

  // save_solution of the table, with a SavedSolutions as its context.
  static void save(void* context, const uint64_t* items, uint64_t count) {
    static_cast<SavedSolutions*>(context)->solutions.emplace_back(items, items + count);
  }
};

// The full table over SavedSolutions::save.
inline constexpr vumo_knapsack_callback_operations kSavingTable = {
    sizeof(vumo_knapsack_callback_operations), &SavedSolutions::save};

}  // namespace vumo_testing
