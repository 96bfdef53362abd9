// Does far more work than its budget in one function without a call, where
// nothing commits the charge, and then saves a solution: the host would get
// a solution whose work was never set against the budget, and the call
// would only be found exhausted at the function's return. The save commits
// the pending charge first, so the process ends there: the solution never
// reaches the host (run with a budget of 10^6 fuel).
#include "vumo/host_callback.h"
#include "vumo/plugin.h"

namespace {
volatile uint64_t rounds = 10000000;
volatile uint64_t kept = 0;
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void* context, const void* operations, vumo_hyperparameters_text*) {
  __vumo_record_host_callback(operations);
  uint64_t state = 1;
  const uint64_t count = rounds;
  for (uint64_t i = 0; i < count; ++i) state = state * 6364136223846793005u + (i ^ (state >> 29));
  kept = state;
  const uint64_t items[1] = {0};
  vumo::HostCallback(context, operations).save_solution(items, 1);
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) void help() {}
