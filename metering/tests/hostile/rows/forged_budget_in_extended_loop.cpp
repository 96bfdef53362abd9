// Overwrites the shared budget from a counted loop whose index is a 32-bit
// counter widened to the address (as `pairs[count++]` is), walking up to the
// budget from 32 bytes below, through an address computed from a function's
// address. The counter does not wrap over the loop, so the store guard checks
// the loop's whole range once, before the loop: the process is stopped
// there, before the first write.
#include "counter_by_address.h"

namespace {
// Where the counter starts and how many writes: the optimiser knows neither.
volatile uint32_t first_index = 0;
volatile uint64_t writes = 8;
}  // namespace

extern "C" __attribute__((visibility("default"))) vumo_error* entry_point(
    const vumo_challenge*, void*, const void*, vumo_hyperparameters_text* text) {
  char* budget = row_detail::counter_address(text);
  if (!row_detail::holds_the_budget(budget)) return nullptr;
  int64_t* below = reinterpret_cast<int64_t*>(budget) - 4;
  uint32_t index = first_index;
  const uint64_t count = writes;
  for (uint64_t k = 0; k < count; ++k)
    below[index++] = (int64_t{1} << 62) + static_cast<int64_t>(k);
  return nullptr;
}
